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

# Each test program starts once the previous one's wine server has ended (set here, not in the
# toolchain file, which also keys the cached Qt build).
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/wine_test_program.sh)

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
     ${_tests}/engine/copy_at_test.cpp ${_tests}/engine/whole_run_test.cpp
     ${_tests}/engine/background_priority_test.cpp ${_tests}/engine/disk_space_test.cpp)
salvadex_windows_test(engine_tests SOURCES ${_engine_tests} LIBS salvadex_engine)

# The live mirror: its Windows tests (forced deletion, the marker, the ReadDirectoryChangesW
# notifier, a live mirror under wine) and the tests shared by both platforms.
file(GLOB _mirror_tests CONFIGURE_DEPENDS ${_tests}/mirror/*_windows_test.cpp)
list(APPEND _mirror_tests ${_tests}/mirror/delay_timer_test.cpp ${_tests}/mirror/notifier_thread_test.cpp
     ${_tests}/mirror/rdcw_translator_test.cpp ${_tests}/mirror/mirror_target_test.cpp
     ${_tests}/mirror/live_mirror_test.cpp ${_tests}/mirror/event_scope_test.cpp)
salvadex_windows_test(mirror_tests SOURCES ${_mirror_tests} LIBS salvadex_mirror)

# Recovery: its Windows tests (letter case, read-only files and names Windows refuses in the
# target, versions, search and recovery from folders made by real runs) and the tests shared by
# both platforms.
file(GLOB _recover_tests CONFIGURE_DEPENDS ${_tests}/recover/*_test.cpp)
list(FILTER _recover_tests EXCLUDE REGEX "_posix_test\\.cpp$")
salvadex_windows_test(recover_tests SOURCES ${_recover_tests} LIBS salvadex_recover)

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

# salvadex-backup.exe as a user runs it: a copy beside its configuration in a temporary folder,
# started as a process of its own. The test finds the built program from its own folder.
get_target_property(_backup_dir salvadex-backup RUNTIME_OUTPUT_DIRECTORY)
file(RELATIVE_PATH _backup_exe ${CMAKE_BINARY_DIR} ${_backup_dir}/salvadex-backup${CMAKE_EXECUTABLE_SUFFIX})
salvadex_windows_test(backup_exe_tests SOURCES ${_tests}/e2e/headless_windows_test.cpp LIBS salvadex_settings)
target_compile_definitions(backup_exe_tests PRIVATE SALVADEX_BACKUP_EXE_RELATIVE="${_backup_exe}")
add_dependencies(backup_exe_tests salvadex-backup)

# The program's console text and start-up failure trace on Windows.
salvadex_windows_test(app_console_tests SOURCES ${_tests}/app/console_windows_test.cpp
                      ${PROJECT_SOURCE_DIR}/src/app/console_text_windows.cpp
                      ${PROJECT_SOURCE_DIR}/src/app/stack_trace_windows.cpp)

# salvadex.exe started as a user starts it, its window shown on the X display.
if(TARGET salvadex)
  get_target_property(_program_dir salvadex BINARY_DIR)
  file(RELATIVE_PATH _program_dir_relative ${CMAKE_BINARY_DIR} ${_program_dir})
  salvadex_windows_test(salvadex_exe_tests SHOWS_WINDOWS SOURCES ${_tests}/app/salvadex_exe_windows_test.cpp
                        LIBS salvadex_settings Qt6::Gui advapi32 user32 gdi32)
  target_compile_definitions(salvadex_exe_tests PRIVATE SALVADEX_PROGRAM_DIR_RELATIVE="${_program_dir_relative}")
  add_dependencies(salvadex_exe_tests salvadex salvadex-backup)
endif()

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
