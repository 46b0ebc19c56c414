# The two Arm artefacts: this same project, library only, built under the aarch64 Linux and the
# Windows ARM64 toolchains.
include(ExternalProject)

function(scenejobs_cross_build name toolchain)
  ExternalProject_Add(scenejobs_${name}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${PROJECT_BINARY_DIR}/${name}
    CMAKE_GENERATOR Ninja
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/${toolchain}.cmake
               -DSCENEJOBS_LIBRARY_ONLY=ON -DCMAKE_BUILD_TYPE=Release
               -DSCENEJOBS_FAST_PATHS=${SCENEJOBS_FAST_PATHS} -DSCENEJOBS_SIMD=${SCENEJOBS_SIMD}
               -DSCENEJOBS_CFG=${SCENEJOBS_CFG} -DSCENEJOBS_CFG_COST_MODEL=${SCENEJOBS_CFG_COST_MODEL}
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
endfunction()

scenejobs_cross_build(aarch64 aarch64-linux)
scenejobs_cross_build(arm64-windows arm64-windows)
set(SJ_AARCH64_SO ${PROJECT_BINARY_DIR}/aarch64/libscenejobs.so)
set(SJ_DLL ${PROJECT_BINARY_DIR}/arm64-windows/scenejobs.dll)
set(SJ_DLL_CFG ${PROJECT_BINARY_DIR}/arm64-windows/scenejobs_cfg.dll)  # with Control Flow Guard, for the suite
add_custom_target(scenejobs_arm ALL DEPENDS scenejobs_aarch64 scenejobs_arm64-windows)
