# One static library per module folder, named wardlet_<name>, from every .cpp in
# the folder except tests (*_test.cpp), benchmarks (*_bench.cpp), fuzzers
# (*_fuzz.cpp) and entry points (main.cpp, *_main.cpp). Tests of a module form one
# executable run by CTest.
#
# A fuzz target <stem>_fuzz.cpp defines LLVMFuzzerTestOneInput; its seed corpus is the
# folder fuzz_corpus/<stem>/ beside it. With WARDLET_FUZZ (clang) it is a libFuzzer
# binary; otherwise it links the replay driver and CTest runs it over its corpus as
# "<stem>.corpus" (scripts/fuzz.sh runs its mutation loop).
#
#   wardlet_module(<name> [DEPS <targets>...] [TEST_DEPS <targets>...])
function(wardlet_module name)
  cmake_parse_arguments(M "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(lib_sources)
  set(test_sources)
  set(bench_sources)
  set(fuzz_sources)
  foreach(src IN LISTS all_sources)
    get_filename_component(base ${src} NAME)
    if(base MATCHES "_test\\.cpp$")
      list(APPEND test_sources ${src})
    elseif(base MATCHES "_bench\\.cpp$")
      list(APPEND bench_sources ${src})
    elseif(base MATCHES "_fuzz\\.cpp$")
      list(APPEND fuzz_sources ${src})
    elseif(NOT base STREQUAL "main.cpp" AND NOT base MATCHES "_main\\.cpp$")
      list(APPEND lib_sources ${src})
    endif()
  endforeach()

  set(lib wardlet_${name})
  if(lib_sources)
    add_library(${lib} STATIC ${lib_sources})
    target_include_directories(${lib} PUBLIC ${PROJECT_SOURCE_DIR}/daemon)
    target_link_libraries(${lib} PUBLIC ${M_DEPS})
  else()
    add_library(${lib} INTERFACE)
    target_include_directories(${lib} INTERFACE ${PROJECT_SOURCE_DIR}/daemon)
    target_link_libraries(${lib} INTERFACE ${M_DEPS})
  endif()

  if(test_sources)
    add_executable(${name}_test ${test_sources})
    target_link_libraries(${name}_test PRIVATE ${lib} ${M_TEST_DEPS} GTest::gmock_main)
    gtest_discover_tests(${name}_test
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "WARDLET_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endif()

  if(WARDLET_BENCH)
    foreach(src IN LISTS bench_sources)
      get_filename_component(stem ${src} NAME_WE)
      add_executable(${stem} ${src})
      target_link_libraries(${stem} PRIVATE ${lib} ${M_TEST_DEPS} benchmark::benchmark)
    endforeach()
  endif()

  if(WARDLET_FUZZ)
    foreach(src IN LISTS fuzz_sources)
      get_filename_component(stem ${src} NAME_WE)
      add_executable(${stem} ${src})
      target_compile_options(${stem} PRIVATE -fsanitize=fuzzer,address,undefined)
      target_link_options(${stem} PRIVATE -fsanitize=fuzzer,address,undefined)
      target_link_libraries(${stem} PRIVATE ${lib})
    endforeach()
  else()
    foreach(src IN LISTS fuzz_sources)
      get_filename_component(stem ${src} NAME_WE)
      add_executable(${stem} ${src} ${PROJECT_SOURCE_DIR}/daemon/testing/fuzz_replay_main.cpp)
      target_link_libraries(${stem} PRIVATE ${lib} ${M_TEST_DEPS})
      add_test(NAME ${stem}.corpus
        COMMAND ${stem} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/${stem}
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    endforeach()
  endif()
endfunction()
