# The two Arm artefacts, built from the same sources with the same flags as the native library.

set(SJ_CROSS_ALL_SOURCES ${SJ_LIB_SOURCES} ${SJ_MEMORY_SOURCE})
string(JOIN " " SJ_LIB_FLAGS_TEXT ${SJ_LIB_FLAGS})

# aarch64 Linux: Debian's cross compiler. Outlined atomics would call into libgcc.
set(SJ_AARCH64_SO ${CMAKE_BINARY_DIR}/aarch64/libscenejobs.so)
add_custom_command(OUTPUT ${SJ_AARCH64_SO}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/aarch64
  COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/build-aarch64.sh ${SJ_AARCH64_SO} ${CMAKE_SOURCE_DIR}
          "${SJ_LIB_FLAGS_TEXT}" ${SJ_LIB_SOURCES}
  DEPENDS ${SJ_CROSS_ALL_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/build-aarch64.sh ${CMAKE_SOURCE_DIR}/src/host/scenejobs.map
  COMMAND_EXPAND_LISTS VERBATIM)

# Windows ARM64: clang for the MSVC target and lld-link, no entry point and no default libraries.
set(SJ_DLL ${CMAKE_BINARY_DIR}/arm64-windows/scenejobs.dll)
add_custom_command(OUTPUT ${SJ_DLL}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/arm64-windows
  COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/build-arm64-dll.sh ${SJ_DLL} ${CMAKE_SOURCE_DIR}
          "${SJ_LIB_FLAGS_TEXT}" ${SJ_LIB_SOURCES}
  DEPENDS ${SJ_CROSS_ALL_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/build-arm64-dll.sh ${CMAKE_SOURCE_DIR}/src/host/scenejobs.def
  COMMAND_EXPAND_LISTS VERBATIM)

add_custom_target(scenejobs_arm ALL DEPENDS ${SJ_AARCH64_SO} ${SJ_DLL})
