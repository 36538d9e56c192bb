# The Debian package (cpack -G DEB in the build tree, or tools/check-deb):
# quenvar_<version>_<arch>.deb holds what `cmake --install` installs, with the
# prefix /usr: the plug-in and its WavPack library (or the link to the
# system's) in the host's Codecs folder, the launcher as a command, its helpers in /usr/lib/quenvar, the manual page,
# the copyright file and the changelog.
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE QUENVAR_DEB_ARCH
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT QUENVAR_DEB_ARCH)
  set(QUENVAR_DEB_ARCH amd64)
endif()
set(QUENVAR_DEB_MAINTAINER "Quenvar developers <maintainers@quenvar.example.org>" CACHE STRING
    "Maintainer field of the Debian package")

# With QUENVAR_SYSTEM_WAVPACK=ON the package depends on libwavpack1; else it
# ships the library built from Debian's wavpack source in the plug-in's WavPack
# folder (dpkg-shlibdeps finds what that needs).
# The plug-in loads libwavpack1 at run time, so dpkg-shlibdeps cannot see it:
# the lowest version is the highest one that the library's symbols file gives
# for the functions the plug-in binds (as dpkg-shlibdeps would compute for a
# program linked with them).
set(QUENVAR_DEB_WAVPACK_VERSION 5.0.0)
set(_symbols "/var/lib/dpkg/info/libwavpack1:${QUENVAR_DEB_ARCH}.symbols")
if(QUENVAR_SYSTEM_WAVPACK AND EXISTS "${_symbols}")
  file(READ "${CMAKE_CURRENT_SOURCE_DIR}/wavpack/kelWavPack.cpp" _binding)
  string(REGEX MATCHALL "\"Wavpack[A-Za-z0-9_]+\"" _bound "${_binding}")
  list(REMOVE_DUPLICATES _bound)
  file(STRINGS "${_symbols}" _lines REGEX "^ Wavpack")
  set(_min 0)
  foreach(_name IN LISTS _bound)
    string(REPLACE "\"" "" _name "${_name}")
    set(_found)
    foreach(_line IN LISTS _lines)
      if(_line MATCHES "^ ${_name}@Base ([0-9.]+)")
        set(_found "${CMAKE_MATCH_1}")
        break()
      endif()
    endforeach()
    if(NOT _found)
      message(FATAL_ERROR "${_symbols} lists no ${_name}, which the plug-in binds")
    endif()
    if(_found VERSION_GREATER _min)
      set(_min "${_found}")
    endif()
  endforeach()
  set(QUENVAR_DEB_WAVPACK_VERSION "${_min}")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quenvar)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "WavPack2 codec plug-in for 7-Zip (lossless audio in .7z archives)")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Quenvar adds the method WavPack2 to p7zip's 7z. Each audio file of a
solid block (WAV, RF64, Wave64, AIFF, AIFF-C, CAF, DSDIFF, DSF) is parsed,
its samples are compressed losslessly by the WavPack library and its
container bytes are kept verbatim, so that unpacking restores every file
byte for byte. With the property filter=copy, cover art, cue sheets and
other files of a music folder are kept verbatim in the same archive.
It also decodes ZIP entries of compression method 97 (WavPack).
.
The command quenvar-7z runs 7z with the plug-in and keeps an archive's
WavPack2 method and level when files are deleted or updated.")
set(CPACK_PACKAGE_CONTACT "${QUENVAR_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUENVAR_DEB_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${QUENVAR_DEB_ARCH}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# python3: the launcher reads an archive's WavPack2 level with
# /usr/lib/quenvar/quenvar-archive-level.
if(QUENVAR_SYSTEM_WAVPACK)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "p7zip-full, libwavpack1 (>= ${QUENVAR_DEB_WAVPACK_VERSION}), python3")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "p7zip-full, python3")
endif()
set(CPACK_DEBIAN_PACKAGE_ENHANCES p7zip-full)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME "quenvar_${PROJECT_VERSION}_${QUENVAR_DEB_ARCH}.deb")
include(CPack)
