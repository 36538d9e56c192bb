# The Debian package (cpack -G DEB in the build tree, or tools/check-deb):
# quenvar_<version>_<arch>.deb with the plug-in and its WavPack link in the
# host's Codecs folder and the launcher as a command.
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE QUENVAR_DEB_ARCH
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT QUENVAR_DEB_ARCH)
  set(QUENVAR_DEB_ARCH amd64)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quenvar)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "WavPack2 codec plug-in for 7-Zip (lossless audio in .7z archives)")
set(CPACK_PACKAGE_CONTACT "Quenvar developers <quenvar@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${QUENVAR_DEB_ARCH}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "p7zip-full, libwavpack1")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME "quenvar_${PROJECT_VERSION}_${QUENVAR_DEB_ARCH}.deb")
include(CPack)
