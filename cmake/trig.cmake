# Correctly rounded single-precision sine and cosine (src/math/trig.cpp) and
# its three host programs:
#   trig_check  exhaustive comparison with MPFR over all 2^32 inputs
#   trig_test   sampled GoogleTest sweep against MPFR (registered with CTest)
#   trig_bench  Google Benchmark beside the C library's sinf / cosf
# trig.cpp is compiled with every operation rounded on its own (no contraction
# into fused multiply-add), which is what makes its bits identical on all targets.

get_filename_component(SJ_TRIG_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# The programs link the library's own trig object, built with the library's flags, so they
# check what ships.
add_library(sj_trig INTERFACE)
target_sources(sj_trig INTERFACE $<FILTER:$<TARGET_OBJECTS:scenejobs_objects>,INCLUDE,/math/trig\\.cpp\\.o$>)
target_include_directories(sj_trig INTERFACE ${SJ_TRIG_ROOT}/src)
target_compile_features(sj_trig INTERFACE cxx_std_17)

find_package(Threads REQUIRED)
find_path(SJ_MPFR_INCLUDE_DIR mpfr.h)
find_library(SJ_MPFR_LIBRARY mpfr)
find_library(SJ_GMP_LIBRARY gmp)

if(SJ_MPFR_INCLUDE_DIR AND SJ_MPFR_LIBRARY AND SJ_GMP_LIBRARY)
  add_executable(trig_check ${SJ_TRIG_ROOT}/tools/trig_check.cpp)
  target_include_directories(trig_check PRIVATE ${SJ_MPFR_INCLUDE_DIR})
  target_compile_options(trig_check PRIVATE -O2)
  target_link_libraries(trig_check PRIVATE sj_trig ${SJ_MPFR_LIBRARY} ${SJ_GMP_LIBRARY} Threads::Threads)

  find_package(GTest)
  if(GTest_FOUND)
    enable_testing()
    add_executable(trig_test ${SJ_TRIG_ROOT}/tests/trig_test.cpp)
    target_include_directories(trig_test PRIVATE ${SJ_MPFR_INCLUDE_DIR} ${SJ_TRIG_ROOT}/tools)
    target_compile_options(trig_test PRIVATE -O2)
    target_link_libraries(trig_test PRIVATE sj_trig GTest::gtest_main ${SJ_MPFR_LIBRARY} ${SJ_GMP_LIBRARY})
    add_test(NAME trig_test COMMAND trig_test)
  else()
    message(STATUS "trig: GoogleTest not found, trig_test not built")
  endif()
else()
  message(STATUS "trig: MPFR or GMP not found, trig_check and trig_test not built")
endif()

find_package(benchmark)
if(benchmark_FOUND)
  add_executable(trig_bench ${SJ_TRIG_ROOT}/bench/trig_bench.cpp)
  target_compile_options(trig_bench PRIVATE -O2)
  target_link_libraries(trig_bench PRIVATE sj_trig benchmark::benchmark Threads::Threads)
else()
  message(STATUS "trig: Google Benchmark not found, trig_bench not built")
endif()
