# The install tree and its release package: a per-user install under one folder (for example
# ~/.local/opt/velmora) holding bin/velmora, its accessibility helper, the desktop entry and the
# icon. The package is CPack's self-extracting shell installer (STGZ) with a header of our own
# that also puts the desktop entry and the icon into the user's XDG data folder.

# The program starts its accessibility helper from its own folder. The update service checks
# that these folders are writable before an update (kPackageFolders in installer_run.cpp).
install(TARGETS velmora velmora-atspi-helper RUNTIME DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/com.halvorn.app.desktop DESTINATION share/applications)

set(velmora_icon_png ${PROJECT_BINARY_DIR}/packaging/com.halvorn.app.png)
add_custom_command(OUTPUT ${velmora_icon_png}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  COMMAND velmora_icon_writer ${velmora_icon_png}
  DEPENDS velmora_icon_writer
  COMMENT "Writing the program's icon as a PNG")
add_custom_target(velmora_icon ALL DEPENDS ${velmora_icon_png})
install(FILES ${velmora_icon_png} DESTINATION share/icons/hicolor/32x32/apps)

set(CPACK_GENERATOR STGZ)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR Halvorn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Velmora, dictation for clinical notes")
set(CPACK_PACKAGE_FILE_NAME velmora-${PROJECT_VERSION}-linux-x86_64)
set(CPACK_STGZ_HEADER_FILE ${PROJECT_SOURCE_DIR}/packaging/linux/stgz_header.sh.in)
# Named in the installer's header, where scripts/sign-package reads it: a package is signed only
# with the key its program trusts.
set(CPACK_VELMORA_UPDATE_PUBLIC_KEY ${VELMORA_UPDATE_PUBLIC_KEY})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
include(CPack)
