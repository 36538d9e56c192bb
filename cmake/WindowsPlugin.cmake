# The Windows build (tools/build-windows): Quenvar.dll, or Quenvar.32.dll for
# 32-bit x86, for the Codecs folder of a 7-Zip installation. The WavPack
# library is loaded at run time from WavPack\wavpackdll.dll beside it, built
# from Debian's wavpack source (cmake/WavPackFromSource.cmake).
# The mingw runtime is linked statically, so that the DLL needs nothing but
# system DLLs.
target_compile_definitions(quenvar_core PUBLIC UNICODE _UNICODE)
target_link_libraries(quenvar_core PUBLIC oleaut32)

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(QUENVAR_DLL_NAME "Quenvar.32")
else()
  set(QUENVAR_DLL_NAME "Quenvar")
endif()

# The version resource, from the project's version.
enable_language(RC)
set(VI_VERSION "${PROJECT_VERSION}")
set(VI_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},0,0")
set(VI_COMPANY "The Quenvar developers")
set(VI_DESCRIPTION "Quenvar: WavPack lossless audio compression for 7-Zip")
set(VI_PRODUCT "Quenvar")
set(VI_INTERNAL_NAME "${QUENVAR_DLL_NAME}")
set(VI_FILE_NAME "${QUENVAR_DLL_NAME}.dll")
set(VI_COPYRIGHT "Copyright (c) 2026 The Quenvar developers")
set(VI_COMMENTS "7-Zip codec plug-in: methods WavPack2 and WavPack (ZIP method 97)")
configure_file(cmake/VersionInfo.rc.in "${CMAKE_CURRENT_BINARY_DIR}/Quenvar.rc" @ONLY)

add_library(Quenvar MODULE ${QUENVAR_PLUGIN_SOURCES} codecs/kel7zWavPackStartup.cpp
            plugin/Quenvar.def "${CMAKE_CURRENT_BINARY_DIR}/Quenvar.rc")
target_link_libraries(Quenvar PRIVATE quenvar_core)
set_target_properties(Quenvar PROPERTIES
  PREFIX "" SUFFIX ".dll" OUTPUT_NAME "${QUENVAR_DLL_NAME}"
  LIBRARY_OUTPUT_DIRECTORY "${QUENVAR_CODECS_DIR}")
target_link_options(Quenvar PRIVATE -static -static-libgcc -static-libstdc++ -s
                    -Wl,--no-undefined)
# 32-bit x86: the exports are __stdcall (CreateObject@12); the export list gives
# them their plain names.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  target_link_options(Quenvar PRIVATE -Wl,--enable-stdcall-fixup)
endif()

add_dependencies(Quenvar quenvar_wavpack)

# The unit tests (tools/run-windows-unit) load the WavPack DLL built beside the
# plug-in (cmake/WavPackFromSource.cmake).
if(QUENVAR_TESTS)
  add_subdirectory(tests)
endif()
