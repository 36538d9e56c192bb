# The WavPack library built from Debian's own source package of it (fetched by
# tools/wavpack-source into a cache folder outside the source tree), as the
# file the plug-in loads from its WavPack folder: Codecs/WavPack/libwavpack.so
# on Linux, Codecs/WavPack/wavpackdll.dll (with the licence text beside it) on
# Windows. The plug-in is compiled against that source's own header.
#
# The library is what Debian's libwavpack1 is (the same sources, DSD support
# on, decoding of pre-4.0 files off, the Wavpack* functions exported), built as
# plain C: the package's x86-64 assembly is slower here than what the compiler
# makes of the C code, with the same output. Its options are set on its target
# alone and it is made before the project adds its own, so that warnings and
# sanitizer builds of the plug-in leave it as it is.
#
# In:  QUENVAR_WAVPACK_SOURCE_DIR (cache; empty: tools/wavpack-source fetches it)
#      QUENVAR_WAVPACK_C_FLAGS (cache: the library's optimisation)
# Out: the target quenvar_wavpack, WAVPACK_INCLUDE_DIR (the folder holding
#      wavpack/wavpack.h), WAVPACK_LIBRARY_REAL (the built file),
#      QUENVAR_WAVPACK_SOURCE_VERSION (e.g. 5.6.0-1)
set(QUENVAR_WAVPACK_SOURCE_DIR "" CACHE PATH
    "Unpacked wavpack source package (empty: fetched by tools/wavpack-source with apt-get source)")
# Measured with the wavpack tool and the plug-in on this library (bench
# corpus excerpts, one core, best of 4 interleaved runs): -O3 packs 6 % (x1)
# and 3 % (x5) faster than -O2 and unpacks as fast or faster; -flto, clang and
# a profile-guided build gain nothing beyond it. All write the same bytes as
# Debian's assembly build, which packs x5 25 % slower.
set(QUENVAR_WAVPACK_C_FLAGS "-O3" CACHE STRING "Compiler options of the WavPack library")

set(_wavpack_src "${QUENVAR_WAVPACK_SOURCE_DIR}")
if(NOT _wavpack_src)
  execute_process(COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/tools/wavpack-source"
                  OUTPUT_VARIABLE _wavpack_src OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _wavpack_rc)
  if(NOT _wavpack_rc EQUAL 0 OR NOT _wavpack_src)
    message(FATAL_ERROR "tools/wavpack-source could not fetch Debian's wavpack source package "
                        "(or configure with -DQUENVAR_SYSTEM_WAVPACK=ON to load the system's libwavpack1)")
  endif()
endif()
if(NOT EXISTS "${_wavpack_src}/include/wavpack.h" OR NOT EXISTS "${_wavpack_src}/src/wavpack_local.h")
  message(FATAL_ERROR "${_wavpack_src} holds no WavPack library source (include/wavpack.h, src/)")
endif()
set(QUENVAR_WAVPACK_SOURCE_VERSION "")
if(EXISTS "${_wavpack_src}/debian/changelog")
  file(STRINGS "${_wavpack_src}/debian/changelog" _wavpack_head LIMIT_COUNT 1)
  string(REGEX REPLACE "^[^ ]+ \\(([^)]+)\\).*" "\\1" QUENVAR_WAVPACK_SOURCE_VERSION "${_wavpack_head}")
endif()
file(STRINGS "${_wavpack_src}/src/wavpack_version.h" _wavpack_release
     REGEX "^#define LIBWAVPACK_VERSION_STRING ")
string(REGEX REPLACE ".*\"([0-9]+\\.[0-9]+\\.[0-9]+)\".*" "\\1" _wavpack_release "${_wavpack_release}")
if(NOT _wavpack_release MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "cannot read the WavPack version from ${_wavpack_src}/src/wavpack_version.h")
endif()
if(NOT QUENVAR_WAVPACK_SOURCE_VERSION)
  set(QUENVAR_WAVPACK_SOURCE_VERSION "${_wavpack_release}")
endif()
message(STATUS "WavPack library: built from ${_wavpack_src} (${QUENVAR_WAVPACK_SOURCE_VERSION})")

# The plug-in includes the header as <wavpack/wavpack.h>.
set(WAVPACK_INCLUDE_DIR "${CMAKE_BINARY_DIR}/wavpack-include")
configure_file("${_wavpack_src}/include/wavpack.h" "${WAVPACK_INCLUDE_DIR}/wavpack/wavpack.h" COPYONLY)

file(GLOB _wavpack_sources "${_wavpack_src}/src/*.c")
list(FILTER _wavpack_sources EXCLUDE REGEX ".*/unpack3[^/]*\\.c$")
add_library(quenvar_wavpack SHARED ${_wavpack_sources})
target_include_directories(quenvar_wavpack PRIVATE "${_wavpack_src}/include")
target_compile_definitions(quenvar_wavpack PRIVATE ENABLE_DSD)
separate_arguments(_wavpack_flags UNIX_COMMAND "${QUENVAR_WAVPACK_C_FLAGS}")
# After the build type's options on the command line, so they decide.
target_compile_options(quenvar_wavpack PRIVATE ${_wavpack_flags} -w)
set_target_properties(quenvar_wavpack PROPERTIES C_VISIBILITY_PRESET default)
set(QUENVAR_WAVPACK_LICENSE "${_wavpack_src}/COPYING")

if(WIN32)
  # wavpackdll.dll, exporting every Wavpack* function of the header by its
  # plain name with the C calling convention, with a version resource; the
  # mingw runtime linked statically, so that it needs only system DLLs.
  target_compile_options(quenvar_wavpack PRIVATE -include intrin.h)
  file(STRINGS "${_wavpack_src}/include/wavpack.h" _wavpack_decls REGEX "Wavpack[A-Za-z0-9_]+ *\\(")
  set(_wavpack_exports "")
  foreach(_line IN LISTS _wavpack_decls)
    string(REGEX MATCHALL "Wavpack[A-Za-z0-9_]+ *\\(" _names "${_line}")
    foreach(_name IN LISTS _names)
      string(REGEX REPLACE " *\\($" "" _name "${_name}")
      list(APPEND _wavpack_exports "${_name}")
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES _wavpack_exports)
  list(SORT _wavpack_exports)
  list(JOIN _wavpack_exports "\n    " _wavpack_exports)
  file(WRITE "${CMAKE_BINARY_DIR}/wavpackdll.def" "LIBRARY wavpackdll.dll\nEXPORTS\n    ${_wavpack_exports}\n")
  enable_language(RC)
  file(STRINGS "${_wavpack_src}/COPYING" _wavpack_copyright REGEX "Copyright \\(c\\) [0-9]" LIMIT_COUNT 1)
  string(REGEX REPLACE ".*(Copyright \\(c\\) [0-9].*[^ \t])[ \t]*$" "\\1" _wavpack_copyright "${_wavpack_copyright}")
  string(REPLACE "." ";" _v "${_wavpack_release}")
  list(GET _v 0 _v0)
  list(GET _v 1 _v1)
  list(GET _v 2 _v2)
  set(VI_VERSION "${_wavpack_release}")
  set(VI_VERSION_COMMAS "${_v0},${_v1},${_v2},0")
  set(VI_COMPANY "David Bryant")
  set(VI_DESCRIPTION "WavPack audio compression library")
  set(VI_INTERNAL_NAME "wavpackdll")
  set(VI_FILE_NAME "wavpackdll.dll")
  set(VI_PRODUCT "WavPack")
  set(VI_COPYRIGHT "${_wavpack_copyright}")
  set(VI_COMMENTS "Built from Debian's wavpack ${QUENVAR_WAVPACK_SOURCE_VERSION} source for Quenvar ${PROJECT_VERSION}")
  configure_file("${CMAKE_CURRENT_SOURCE_DIR}/cmake/VersionInfo.rc.in" "${CMAKE_BINARY_DIR}/wavpackdll.rc" @ONLY)
  target_sources(quenvar_wavpack PRIVATE "${CMAKE_BINARY_DIR}/wavpackdll.def" "${CMAKE_BINARY_DIR}/wavpackdll.rc")
  set_target_properties(quenvar_wavpack PROPERTIES
    PREFIX "" OUTPUT_NAME wavpackdll
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/Codecs/WavPack"
    ARCHIVE_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/wavpack-implib")
  target_link_options(quenvar_wavpack PRIVATE -static-libgcc -s)
  add_custom_command(TARGET quenvar_wavpack POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy "${QUENVAR_WAVPACK_LICENSE}" "${CMAKE_BINARY_DIR}/Codecs/WavPack/WavPack-License.txt"
    VERBATIM)
  set(WAVPACK_LIBRARY_REAL "${CMAKE_BINARY_DIR}/Codecs/WavPack/wavpackdll.dll")
else()
  # libwavpack.so, the name the plug-in loads, exporting the Wavpack*
  # functions only, hardened as Debian builds its packages (dpkg-buildflags
  # with hardening=+all, as debian/rules of the library asks for): measured
  # no slower than without.
  target_compile_options(quenvar_wavpack PRIVATE -fstack-protector-strong)
  target_compile_definitions(quenvar_wavpack PRIVATE _FORTIFY_SOURCE=2)
  file(WRITE "${CMAKE_BINARY_DIR}/wavpack-exports.map" "{ global: Wavpack*; local: *; };\n")
  set_target_properties(quenvar_wavpack PROPERTIES
    OUTPUT_NAME wavpack
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/Codecs/WavPack"
    LINK_DEPENDS "${CMAKE_BINARY_DIR}/wavpack-exports.map")
  target_link_options(quenvar_wavpack PRIVATE "-Wl,--version-script=${CMAKE_BINARY_DIR}/wavpack-exports.map"
                      -Wl,--no-undefined -Wl,-z,relro -Wl,-z,now)
  target_link_libraries(quenvar_wavpack PRIVATE m)
  set(WAVPACK_LIBRARY_REAL "${CMAKE_BINARY_DIR}/Codecs/WavPack/libwavpack.so")
endif()
