# The test programs, defined once for the native build (tests/CMakeLists.txt) and the aarch64
# build (cmake/arm-suite): the shared suite, the PE loader tests and the determinism writer.
# The includer provides the testhost target and SJ_GTEST_MAIN, its gtest_main target.
set(SJ_TESTS_DIR ${CMAKE_CURRENT_LIST_DIR})

file(GLOB SJ_SUITE_SOURCES CONFIGURE_DEPENDS ${SJ_TESTS_DIR}/suite/*.cpp)
add_executable(scenejobs_tests ${SJ_SUITE_SOURCES})
target_link_libraries(scenejobs_tests PRIVATE testhost ${SJ_GTEST_MAIN})
target_compile_options(scenejobs_tests PRIVATE -Wall -Wextra -ffp-contract=off)

add_executable(pe_loader_tests ${SJ_TESTS_DIR}/pe_loader_test.cpp)
target_link_libraries(pe_loader_tests PRIVATE testhost ${SJ_GTEST_MAIN})
target_compile_options(pe_loader_tests PRIVATE -Wall -Wextra)

# The floating-point modes of testhost/float_modes.h other than the default, for this
# processor: the whole suite runs once more with its workers in each.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "aarch64|arm64")
  set(SJ_FLOAT_MODES fz fz-dn dn fz16 down up toward-zero fz-dn-down)
else()
  set(SJ_FLOAT_MODES ftz-daz ftz daz down up toward-zero ftz-daz-up traps all-traps)
endif()

file(GLOB SJ_DETERMINISM_SOURCES CONFIGURE_DEPENDS ${SJ_TESTS_DIR}/determinism/*.cpp)
add_executable(scenejobs_determinism ${SJ_DETERMINISM_SOURCES})
target_link_libraries(scenejobs_determinism PRIVATE testhost)
target_compile_options(scenejobs_determinism PRIVATE -Wall -Wextra -ffp-contract=off)

# The single-instruction minNum and maxNum forms against the exact ones, compiled from the
# library's math header for the target's vector backend and for the scalar one.
foreach(backend IN ITEMS vector scalar)
  add_executable(math_tests_${backend} ${SJ_TESTS_DIR}/math_test.cpp)
  target_include_directories(math_tests_${backend} PRIVATE ${SJ_TESTS_DIR}/../src)
  target_link_libraries(math_tests_${backend} PRIVATE ${SJ_GTEST_MAIN})
  target_compile_options(math_tests_${backend} PRIVATE -Wall -Wextra -ffp-contract=off)
endforeach()
target_compile_definitions(math_tests_scalar PRIVATE SJ_SIMD_SCALAR=1)
