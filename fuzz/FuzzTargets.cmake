# The fuzz targets and what they are linked with, shared by the libFuzzer build
# (fuzz/CMakeLists.txt) and the seed replay of the test suite
# (tests/CMakeLists.txt), which links the same targets into an ordinary program.
#   QUENVAR_FUZZ_TARGETS          every fuzz/*_fuzz.cpp (one target each)
#   QUENVAR_FUZZ_SUPPORT_SOURCES  the targets' shared set-up and the in-memory
#                                 host streams of the tests
#   QUENVAR_FUZZ_SUPPORT_INCLUDES folders of their headers
#   QUENVAR_FUZZ_SUPPORT_DEFINITIONS  what the set-up loads
set(QUENVAR_FUZZ_DIR ${PROJECT_SOURCE_DIR}/fuzz)
file(GLOB QUENVAR_FUZZ_TARGETS CONFIGURE_DEPENDS ${QUENVAR_FUZZ_DIR}/*_fuzz.cpp)
set(QUENVAR_FUZZ_SUPPORT_SOURCES
  ${QUENVAR_FUZZ_DIR}/kelFuzzSupport.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/kelTestStreams.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/kelTestPlugin.cpp)
set(QUENVAR_FUZZ_SUPPORT_INCLUDES ${QUENVAR_FUZZ_DIR} ${PROJECT_SOURCE_DIR}/tests/support)
set(QUENVAR_FUZZ_SUPPORT_DEFINITIONS QUENVAR_WAVPACK_LIBRARY="${WAVPACK_LIBRARY_REAL}"
    QUENVAR_PLUGIN_PATH="${QUENVAR_CODECS_DIR}/Quenvar.so")
