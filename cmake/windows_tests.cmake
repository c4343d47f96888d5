# The tests of the ported subsystems as Windows programs. ctest runs each through wine (the
# toolchain's emulator); one program per subsystem, since every start of wine costs.

# GoogleTest built from the build machine's sources (Debian's googletest package).
set(_gtest_src /usr/src/googletest)
if(NOT EXISTS ${_gtest_src}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources missing: install googletest")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${_gtest_src} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# Our warning flags are for our code.
set_property(TARGET gtest gtest_main PROPERTY COMPILE_OPTIONS "")

set(_tests ${PROJECT_SOURCE_DIR}/tests)

# With SHOWS_WINDOWS the test gets the X display named by SALVADEX_WINE_DISPLAY when ctest runs
# (scripts/windows.sh starts one) as its DISPLAY; the other tests run without a display.
function(salvadex_windows_test name)
  cmake_parse_arguments(T "SHOWS_WINDOWS" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${_tests}/support/isolated_home.cpp
                 ${_tests}/support/test_platform_windows.cpp)
  target_link_libraries(${name} PRIVATE ${T_LIBS} gtest gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${_tests})
  if(T_SHOWS_WINDOWS)
    add_test(NAME ${name} COMMAND sh -c "DISPLAY=\"$SALVADEX_WINE_DISPLAY\" exec \"$@\"" sh
                                  ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
endfunction()

# Tests of POSIX-only matters (FIFOs, devices, symbolic links as POSIX makes them, permission
# bits, chattr, dropping root in a forked child) live in files named *_posix_test.cpp.
file(GLOB _settings_tests CONFIGURE_DEPENDS ${_tests}/settings/*_test.cpp)
list(FILTER _settings_tests EXCLUDE REGEX "_posix_test\\.cpp$")
salvadex_windows_test(settings_tests SOURCES ${_settings_tests} LIBS salvadex_settings)

file(GLOB _schedule_tests CONFIGURE_DEPENDS ${_tests}/schedule/*_test.cpp)
list(FILTER _schedule_tests EXCLUDE REGEX "_posix_test\\.cpp$")
salvadex_windows_test(schedule_tests SOURCES ${_schedule_tests} LIBS salvadex_schedule)

# The engine: its Windows tests, the tests shared by both platforms, and whole runs.
file(GLOB _engine_tests CONFIGURE_DEPENDS ${_tests}/engine/*_windows_test.cpp)
list(APPEND _engine_tests ${_tests}/engine/run_lock_test.cpp ${_tests}/engine/change_scan_test.cpp
     ${_tests}/engine/pass_support_test.cpp ${_tests}/engine/backup_tree_class_test.cpp
     ${_tests}/engine/deletion_marker_text_test.cpp ${_tests}/engine/backup_folders_removal_test.cpp
     ${_tests}/engine/copy_at_test.cpp ${_tests}/engine/whole_run_test.cpp)
salvadex_windows_test(engine_tests SOURCES ${_engine_tests} LIBS salvadex_engine)

# The desktop's Windows parts (the Run value, the process set-up) and its platform-neutral tests
# (images, icons, the tray), which draw offscreen: the static Qt's offscreen platform is linked in
# instead of the windows one (no display under wine); the image readers, ICO among them, come by
# default. The XDG autostart entry is Linux's own (*_linux_test.cpp).
file(GLOB _desktop_tests CONFIGURE_DEPENDS ${_tests}/desktop/*.cpp)
list(FILTER _desktop_tests EXCLUDE REGEX "_(posix|linux)_test\\.cpp$")
salvadex_windows_test(desktop_tests SOURCES ${_desktop_tests} LIBS salvadex_desktop advapi32 user32)
target_compile_definitions(desktop_tests PRIVATE SALVADEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
qt_import_plugins(desktop_tests INCLUDE_BY_TYPE platforms Qt6::QOffscreenIntegrationPlugin)
# wine hands no QT_* variable of the host to a program; WINEQT_* comes as QT_*.
set_tests_properties(desktop_tests PROPERTIES ENVIRONMENT "WINEQT_QPA_PLATFORM=offscreen")

# The main window shown for real: Qt's windows platform (with its windowsvista style) on the
# X display; without one the test skips and says why.
salvadex_windows_test(ui_tests SHOWS_WINDOWS SOURCES ${_tests}/ui/main_window_windows_test.cpp
                      LIBS salvadex_ui salvadex_desktop user32)
qt_import_plugins(ui_tests INCLUDE Qt6::QWindowsIntegrationPlugin Qt6::QWindowsVistaStylePlugin)

# The installer built by cpack, installed, started and uninstalled under wine in a prefix of its
# own; salvadex.exe's window goes to the display named by SALVADEX_WINE_DISPLAY.
set(_installed_programs)
foreach(_program salvadex salvadex-backup)
  if(TARGET ${_program})
    list(APPEND _installed_programs ${_program}.exe)
  endif()
endforeach()
add_test(NAME nsis_installer
         COMMAND bash ${_tests}/windows/nsis_installer_test.sh ${CMAKE_CPACK_COMMAND} ${CMAKE_BINARY_DIR}
                 ${PROJECT_SOURCE_DIR} ${_installed_programs})
set_tests_properties(nsis_installer PROPERTIES TIMEOUT 600)
