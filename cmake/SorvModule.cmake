# One library per module: every .cpp/.c in the module's folder.
# sorv_module(NAME [DIR dir] [DEPS targets...])  -> target sorv_NAME
function(sorv_module name)
  cmake_parse_arguments(M "" "DIR" "DEPS" ${ARGN})
  if(NOT M_DIR)
    set(M_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${M_DIR}/*.cpp ${M_DIR}/*.c)
  if(srcs)
    # Built when a program needs it: the fuzz and race builds need only a few.
    add_library(sorv_${name} STATIC EXCLUDE_FROM_ALL ${srcs})
    target_include_directories(sorv_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(sorv_${name} PUBLIC ${M_DEPS})
    sorv_warnings(sorv_${name})
  else()
    add_library(sorv_${name} INTERFACE)
    target_include_directories(sorv_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(sorv_${name} INTERFACE ${M_DEPS})
  endif()
endfunction()

function(sorv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror
    $<$<COMPILE_LANGUAGE:CXX>:-Wno-missing-field-initializers>)
endfunction()

# Tests of one module: tests/NAME/*.cpp become one GoogleTest program, every
# test labelled NAME; tests/NAME/fuzz/*.cpp become libFuzzer targets in the
# fuzz build, run by ctest for a bounded number of inputs, linked with
# FUZZ_DEPS when given (the parsers' own libraries, not the whole module's).
# PROPERTIES adds ctest properties to every test of the program (RESOURCE_LOCK x).
function(sorv_test name)
  cmake_parse_arguments(T "" "" "DEPS;FUZZ_DEPS;PROPERTIES" ${ARGN})
  if(SORV_FUZZ)
    if(NOT T_FUZZ_DEPS)
      set(T_FUZZ_DEPS ${T_DEPS})
    endif()
    file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp)
    foreach(f ${fuzzers})
      get_filename_component(fn ${f} NAME_WE)
      add_executable(fuzz_${fn} ${f})
      target_link_libraries(fuzz_${fn} PRIVATE ${T_FUZZ_DEPS})
      target_link_options(fuzz_${fn} PRIVATE -fsanitize=fuzzer)
      # New inputs go to a scratch folder in the build; the seeds stay read-only.
      set(scratch ${CMAKE_CURRENT_BINARY_DIR}/corpus/${fn})
      file(MAKE_DIRECTORY ${scratch})
      set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${fn})
      set(runs 200000)
      if(DEFINED ENV{SORV_FUZZ_RUNS})
        set(runs $ENV{SORV_FUZZ_RUNS})
      endif()
      # Slow targets stop at the time bound instead (CI runs on two cores;
      # longer fuzzing belongs outside it: SORV_FUZZ_SECONDS).
      set(seconds 10)
      if(DEFINED ENV{SORV_FUZZ_SECONDS})
        set(seconds $ENV{SORV_FUZZ_SECONDS})
      endif()
      # A fixed seed keeps CI runs reproducible.
      set(args -runs=${runs} -max_total_time=${seconds} -seed=1 -max_len=65536 ${scratch})
      if(EXISTS ${seeds})
        list(APPEND args ${seeds})
      endif()
      add_test(NAME fuzz.${fn} COMMAND fuzz_${fn} ${args})
      set_tests_properties(fuzz.${fn} PROPERTIES LABELS "fuzz;${name}")
    endforeach()
    return()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(SORV_RACE_ONLY)
    # Only the files holding a race test (a suite or test name with "Race"),
    # and the helpers that are not test files.
    set(race_srcs)
    foreach(f ${srcs})
      file(STRINGS ${f} race_lines REGEX "^TEST(_F|_P)?\\([A-Za-z0-9_]*Race|^TEST(_F|_P)?\\([A-Za-z0-9_]+, *[A-Za-z0-9_]*Race")
      if(race_lines OR NOT f MATCHES "_test\\.cpp$")
        list(APPEND race_srcs ${f})
      endif()
    endforeach()
    set(srcs ${race_srcs})
    list(FILTER race_srcs INCLUDE REGEX "_test\\.cpp$")
    if(NOT race_srcs)
      return()
    endif()
  endif()
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  target_link_libraries(test_${name} PRIVATE ${T_DEPS} sorv_testsupport GTest::gtest_main GTest::gmock)
  target_compile_definitions(test_${name} PRIVATE
    SORV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" SORV_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    SORV_BINARY_DIR="${PROJECT_BINARY_DIR}")
  sorv_warnings(test_${name})
  gtest_discover_tests(test_${name} PROPERTIES LABELS ${name} ${T_PROPERTIES} DISCOVERY_TIMEOUT 60)
endfunction()

# Benchmarks of one module: bench/NAME/*.cpp become one Google Benchmark program.
function(sorv_bench name)
  cmake_parse_arguments(B "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(bench_${name} ${srcs})
  target_link_libraries(bench_${name} PRIVATE ${B_DEPS} benchmark::benchmark_main)
  target_compile_definitions(bench_${name} PRIVATE SORV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  sorv_warnings(bench_${name})
endfunction()

# Every subfolder with a CMakeLists.txt.
function(sorv_add_subdirs)
  file(GLOB subs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(s ${subs})
    if(IS_DIRECTORY ${s} AND EXISTS ${s}/CMakeLists.txt)
      add_subdirectory(${s})
    endif()
  endforeach()
endfunction()
