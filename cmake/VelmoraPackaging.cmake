# The install tree and its release package: a per-user install under one folder (for example
# ~/.local/opt/velmora) holding bin/velmora, its accessibility helper, the desktop entry and the
# icon. The package is CPack's self-extracting shell installer (STGZ) with a header of our own
# that also puts the desktop entry and the icon into the user's XDG data folder.

# Every install rule of the package goes through velmora_install, which records its folder: the
# update service checks that exactly these folders are writable before an update, from the list
# written below.
#   velmora_install(<folder below the prefix> <install() arguments without DESTINATION>)
function(velmora_install destination)
  install(${ARGN} DESTINATION ${destination})
  set_property(GLOBAL APPEND PROPERTY VELMORA_PACKAGE_FOLDERS ${destination})
endfunction()

# The program starts its accessibility helper from its own folder.
velmora_install(bin TARGETS velmora velmora-atspi-helper RUNTIME)
velmora_install(share/applications FILES ${PROJECT_SOURCE_DIR}/packaging/linux/com.halvorn.app.desktop)

set(velmora_icon_png ${PROJECT_BINARY_DIR}/packaging/com.halvorn.app.png)
add_custom_command(OUTPUT ${velmora_icon_png}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  COMMAND velmora_icon_writer ${velmora_icon_png}
  DEPENDS velmora_icon_writer
  COMMENT "Writing the program's icon as a PNG")
add_custom_target(velmora_icon ALL DEPENDS ${velmora_icon_png})
velmora_install(share/icons/hicolor/32x32/apps FILES ${velmora_icon_png})

# The list of the package's folders, for the update service (src/platform/linux/update).
get_property(velmora_package_folders GLOBAL PROPERTY VELMORA_PACKAGE_FOLDERS)
list(REMOVE_DUPLICATES velmora_package_folders)
list(TRANSFORM velmora_package_folders PREPEND "    \"")
list(TRANSFORM velmora_package_folders APPEND "\",")
list(JOIN velmora_package_folders "\n" velmora_package_folder_lines)
file(CONFIGURE OUTPUT ${VELMORA_GENERATED_DIR}/platform/linux/update/package_folders.h
  CONTENT [=[
// Written by CMake from the package's install rules (cmake/VelmoraPackaging.cmake).
#pragma once

#include <string_view>

namespace velmora::platform {

// The folders below the prefix that the release package installs files into.
inline constexpr std::string_view kPackageFolders[] = {
@velmora_package_folder_lines@
};

}  // namespace velmora::platform
]=] @ONLY)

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
