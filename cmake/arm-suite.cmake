# The Arm runs of the shared suite: a second build of the host and the tests for aarch64
# (cmake/arm-suite), whose tests this build's ctest runs under emulation beside the native ones.
include(ExternalProject)
set(SJ_ARM_SUITE_DIR ${PROJECT_BINARY_DIR}/arm-suite)
ExternalProject_Add(arm_suite
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/cmake/arm-suite
  BINARY_DIR ${SJ_ARM_SUITE_DIR}
  CMAKE_GENERATOR Ninja
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/aarch64-linux.cmake -DCMAKE_BUILD_TYPE=Release
             -DSJ_AARCH64_SO=${SJ_AARCH64_SO} -DSJ_DLL=${SJ_DLL} -DSJ_DLL_CFG=${SJ_DLL_CFG} -DSJ_DETERMINISM_DIR=${PROJECT_BINARY_DIR}/determinism
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  DEPENDS scenejobs_arm)

# Before the Arm build has run, a failing placeholder stands for its tests.
file(WRITE ${PROJECT_BINARY_DIR}/arm_suite_tests.cmake
  "if(EXISTS \"${SJ_ARM_SUITE_DIR}/arm_tests.cmake\")\n"
  "  include(\"${SJ_ARM_SUITE_DIR}/arm_tests.cmake\")\n"
  "else()\n"
  "  add_test(arm.not_built \"${CMAKE_COMMAND}\" -E false)\n"
  "endif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${PROJECT_BINARY_DIR}/arm_suite_tests.cmake)

# Cross-target determinism: each build of the library writes the outputs, failure reports and
# host calls of every job on fixed random scenes; the three files must be identical.
set(SJ_DETERMINISM_DIR ${PROJECT_BINARY_DIR}/determinism)
file(MAKE_DIRECTORY ${SJ_DETERMINISM_DIR})
add_test(NAME determinism.native COMMAND scenejobs_determinism write ${SJ_DETERMINISM_DIR}/native.txt)
set_tests_properties(determinism.native PROPERTIES FIXTURES_SETUP determinism
  ENVIRONMENT "SCENEJOBS_LIBRARY=$<TARGET_FILE:scenejobs>")
add_test(NAME determinism.compare COMMAND scenejobs_determinism compare ${SJ_DETERMINISM_DIR}/native.txt
  ${SJ_DETERMINISM_DIR}/aarch64.txt ${SJ_DETERMINISM_DIR}/arm64-dll.txt)
set_tests_properties(determinism.compare PROPERTIES FIXTURES_REQUIRED determinism LABELS arm)
