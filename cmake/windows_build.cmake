# The Windows build (cross-built with mingw-w64, tests run under wine). Configuring says what is
# built here and what runs on Linux only.
set(SALVADEX_WINDOWS_PORTED settings schedule
    "engine (the whole library: the full and incremental passes with rename detection, the deletion reconciliation, retention, the start-up clean-up, the removal of all backup folders, the run lock; engine_tests runs a whole backup run under wine)"
    "mirror (the mirror operations with their forced deletion, the change handler and the ReadDirectoryChangesW notifier; mirror_tests mirrors live changes under wine)"
    "recover (versions, search and recovery; recover_tests recovers from real backup folders under wine, backup_exe_tests runs --versioni, --cerca and --recupera)"
    "desktop (its tests draw through Qt's offscreen platform, no window is shown)"
    "ui (ui_tests shows the main window for real on an X display under wine; the other ui tests drive widgets through Qt's offscreen platform on Linux)"
    "app: salvadex.exe (salvadex_exe_tests starts a copy under wine, shows its window on an X display, backs up with its main button, switches start with Windows on and off and closes it) and salvadex-backup.exe beside it (backup_exe_tests runs copies of it, app_console_tests checks the console text and the stack trace)"
    "packaging (the NSIS installer Salvadex-Setup.exe, by cpack -G NSIS: nsis_installer installs, starts, reinstalls and uninstalls it under wine)")
set(SALVADEX_WINDOWS_NOT_PORTED
    "the controller's own tests (app_tests: they drive SalvadexApp through Qt's offscreen platform)"
    "bench, the fuzz tests and the end-to-end tests of tests/e2e but backup_exe_tests (terminals, signals, disk full)")
list(JOIN SALVADEX_WINDOWS_PORTED ", " _ported)
message(STATUS "Windows build: ported and built: ${_ported} (libraries, and their tests run under wine unless said)")
message(STATUS "Windows build: Linux only, not built here:")
foreach(_item IN LISTS SALVADEX_WINDOWS_NOT_PORTED)
  message(STATUS "  - ${_item}")
endforeach()

# A program needs nothing but Windows' own DLLs.
add_link_options(-static -static-libgcc -static-libstdc++)

find_package(Threads REQUIRED)

# The static Qt for Windows (scripts/windows_qt.sh), with the build machine's Qt tools (moc, rcc).
# The toolchain searches packages only below its root: the Qt prefix becomes a root too.
list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH})
find_package(Qt6 6.4 COMPONENTS Core Gui Widgets)
if(NOT Qt6_FOUND)
  message(FATAL_ERROR "Windows build: no Qt for Windows (pass CMAKE_PREFIX_PATH and QT_HOST_PATH=/usr)")
endif()
message(STATUS "Windows build: Qt ${Qt6_VERSION} for Windows found")
set(CMAKE_AUTOMOC ON)

# nlohmann-json is header-only: the build machine's headers serve, through a folder holding
# only them (never /usr/include itself, whose C library headers are not Windows').
set(_json_headers ${CMAKE_BINARY_DIR}/host-headers)
if(NOT EXISTS /usr/include/nlohmann/json.hpp)
  message(FATAL_ERROR "nlohmann-json headers missing: install nlohmann-json3-dev")
endif()
file(MAKE_DIRECTORY ${_json_headers})
file(CREATE_LINK /usr/include/nlohmann ${_json_headers}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${_json_headers})

add_subdirectory(src/settings)
add_subdirectory(src/schedule)
add_subdirectory(src/engine)
add_subdirectory(src/mirror)
add_subdirectory(src/recover)
add_subdirectory(src/desktop)
add_subdirectory(src/ui)
# The program, its icon a Windows resource; salvadex-backup.exe goes beside it.
enable_language(RC)
add_subdirectory(src/app)
add_subdirectory(src/app/headless)

# After every program's target: the installer takes whichever are built.
include(packaging/windows/installer.cmake)

if(SALVADEX_TESTS)
  enable_testing()
  include(cmake/windows_tests.cmake)
endif()
