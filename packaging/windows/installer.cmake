# The Windows installer: `cpack -G NSIS` in the build folder makes Salvadex-Setup.exe, a 64-bit
# NSIS installer putting the programs into Program Files\Salvadex, with a Start-menu shortcut and
# an uninstaller registered in Add/Remove Programs. Included at the end of the Windows build, once
# the programs' targets are defined: it installs whichever of them this build makes.

# The installer holds the install rules of its own component only, whatever other rules the
# tree has (the Linux layout's, for one).
set(_component windows_installer)

# The programs sit at the top of the install folder: the program looks for its configuration
# beside its executable, and both programs must find the same one.
set(_programs)
foreach(_program salvadex salvadex-backup)
  if(TARGET ${_program})
    install(TARGETS ${_program} RUNTIME DESTINATION . COMPONENT ${_component})
    list(APPEND _programs ${_program})
  endif()
endforeach()
if(_programs)
  list(JOIN _programs ", " _listed)
  message(STATUS "Windows installer: installs ${_listed}")
else()
  message(STATUS "Windows installer: no program is built yet, the installer holds the licence only")
endif()

# The licence with Windows line ends, for the installer's licence page and for Notepad.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE _license)
set(_license_txt ${CMAKE_BINARY_DIR}/packaging/LICENSE.txt)
file(CONFIGURE OUTPUT ${_license_txt} CONTENT "${_license}" @ONLY NEWLINE_STYLE CRLF)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
install(FILES ${_license_txt} DESTINATION . COMPONENT ${_component})

set(CPACK_GENERATOR NSIS)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};${_component};/")
# Values reach the NSIS script exactly as written here (backslashes included).
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME Salvadex)
set(CPACK_PACKAGE_VENDOR "Salvadex developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Keeps dated backups of one folder")
set(CPACK_PACKAGE_FILE_NAME Salvadex-Setup)
set(CPACK_PACKAGE_INSTALL_DIRECTORY Salvadex)
# One key per product, not per version: an upgrade finds and replaces the installed one.
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Salvadex)
set(CPACK_RESOURCE_FILE_LICENSE ${_license_txt})
set(CPACK_STRIP_FILES ON)

# 64-bit: a 32-bit installer would be redirected to Program Files (x86) and the 32-bit registry
# view.
set(CPACK_NSIS_EXECUTABLE ${CMAKE_CURRENT_LIST_DIR}/makensis_amd64.sh)
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_PACKAGE_NAME Salvadex)
set(CPACK_NSIS_DISPLAY_NAME Salvadex)
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/resources/icon.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/resources/icon.ico)
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
# Installing over an earlier version runs its uninstaller first (silently with /S), which leaves
# the user's configuration and backups where they are.
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
# No "run Salvadex" on the finish page: started by the elevated installer, the program would find
# its folder writable and keep its configuration there, out of reach of the user's later starts.
set(CPACK_NSIS_DELETE_ICONS_EXTRA)
if(TARGET salvadex)
  set(CPACK_NSIS_INSTALLED_ICON_NAME salvadex.exe)
  set(CPACK_NSIS_CREATE_ICONS_EXTRA
      "CreateShortCut \"$SMPROGRAMS\\$STARTMENU_FOLDER\\Salvadex.lnk\" \"$INSTDIR\\salvadex.exe\"")
  string(APPEND CPACK_NSIS_DELETE_ICONS_EXTRA "Delete \"$SMPROGRAMS\\$MUI_TEMP\\Salvadex.lnk\"\n")
endif()
# The uninstaller removes the key Software\<vendor>\Salvadex but would leave the vendor's key,
# empty; these lines also run after that removal.
string(APPEND CPACK_NSIS_DELETE_ICONS_EXTRA "DeleteRegKey /ifempty SHCTX \"Software\\${CPACK_PACKAGE_VENDOR}\"")
include(CPack)
