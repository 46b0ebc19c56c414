# Correctly rounded single-precision sine and cosine (src/math/trig.cpp) and
# its host programs:
#   trig_check   exhaustive comparison with MPFR over all 2^32 inputs
#   trig_test    sampled GoogleTest sweep against MPFR (registered with CTest)
#   trig_bench   Google Benchmark beside the C library's sinf / cosf
#   trig_digest  digest of all results, to compare with a target that has no MPFR
# trig.cpp is correctly rounded, so its bits are the same on every target; it fuses
# multiply-adds only where the target has them (every aarch64, x86_64 with -mfma), explicitly.

get_filename_component(SJ_TRIG_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# The programs link the library's own math objects (trig and the processor query of its wide
# form), built with the library's flags, so they check what ships.
add_library(sj_trig INTERFACE)
target_sources(sj_trig INTERFACE $<FILTER:$<TARGET_OBJECTS:scenejobs_objects>,INCLUDE,/math/[a-z_]+\\.cpp\\.o$>)
target_include_directories(sj_trig INTERFACE ${SJ_TRIG_ROOT}/src)
target_compile_features(sj_trig INTERFACE cxx_std_17)

# On x86_64 the check and the benchmark also run trig.cpp built for processors with AVX2 and
# fused multiply-add, the other code path, in namespace sj_fma beside the shipped one.
set(SJ_TRIG_FMA OFF)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  set(SJ_TRIG_FMA ON)
  add_library(sj_trig_fma OBJECT ${SJ_TRIG_ROOT}/src/math/trig.cpp)
  target_include_directories(sj_trig_fma PRIVATE ${SJ_TRIG_ROOT}/src)
  target_compile_options(sj_trig_fma PRIVATE ${SJ_LIBRARY_FLAGS} -mavx2 -mfma)
  target_compile_definitions(sj_trig_fma PRIVATE sj=sj_fma)
endif()
function(sj_trig_add_fma target)
  if(SJ_TRIG_FMA)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:sj_trig_fma>)
    target_compile_definitions(${target} PRIVATE SJ_TRIG_FMA=1)
  endif()
endfunction()

find_package(Threads REQUIRED)
add_executable(trig_digest ${SJ_TRIG_ROOT}/tools/trig_digest.cpp)
target_compile_options(trig_digest PRIVATE -O2)
target_link_libraries(trig_digest PRIVATE sj_trig Threads::Threads)
find_path(SJ_MPFR_INCLUDE_DIR mpfr.h)
find_library(SJ_MPFR_LIBRARY mpfr)
find_library(SJ_GMP_LIBRARY gmp)

if(SJ_MPFR_INCLUDE_DIR AND SJ_MPFR_LIBRARY AND SJ_GMP_LIBRARY)
  add_executable(trig_check ${SJ_TRIG_ROOT}/tools/trig_check.cpp)
  target_include_directories(trig_check PRIVATE ${SJ_MPFR_INCLUDE_DIR})
  target_compile_options(trig_check PRIVATE -O2)
  target_link_libraries(trig_check PRIVATE sj_trig ${SJ_MPFR_LIBRARY} ${SJ_GMP_LIBRARY} Threads::Threads)
  sj_trig_add_fma(trig_check)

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
  target_include_directories(trig_bench PRIVATE ${SJ_TRIG_ROOT}/tools)
  target_link_libraries(trig_bench PRIVATE sj_trig benchmark::benchmark Threads::Threads)
  sj_trig_add_fma(trig_bench)
else()
  message(STATUS "trig: Google Benchmark not found, trig_bench not built")
endif()
