# libFuzzer targets that run on the simulated device (clang only). Our own main starts the
# runtime and runs libFuzzer's driver in one of its threads, so every input goes through the
# real kernel and heap (tests/fuzz/support/runtime_fuzz_main.h); libFuzzer is linked without
# its main. INSTRUMENT names the libraries under test, compiled for coverage as well. The
# ctest entry replays the seeds in the target's corpus/.
function(vantrel_runtime_fuzz_target name)
  cmake_parse_arguments(FUZZ "" "" "SOURCES;LIBRARIES;INSTRUMENT" ${ARGN})
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(STATUS "${name} needs clang; skipped")
    return()
  endif()
  if(NOT TARGET storage_test_support)
    message(STATUS "${name} needs the tests (VANTREL_TESTS); skipped")
    return()
  endif()
  add_executable(${name} ${FUZZ_SOURCES} ${CMAKE_SOURCE_DIR}/tests/fuzz/support/sanitizer_options.cpp)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/fuzz/support)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.fuzzer_no_main-x86_64.a
    OUTPUT_VARIABLE _fuzzer_no_main OUTPUT_STRIP_TRAILING_WHITESPACE)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  target_link_libraries(${name} PRIVATE ${FUZZ_LIBRARIES} ${_fuzzer_no_main})
  foreach(_lib ${FUZZ_INSTRUMENT})
    target_compile_options(${_lib} PRIVATE -fsanitize=fuzzer-no-link)
  endforeach()
  add_test(NAME ${name}_corpus COMMAND ${name} -runs=0 ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
endfunction()
