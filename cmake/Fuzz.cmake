# libFuzzer targets. With TALO_FUZZ on (clang and TALO_SANITIZE, as in the test command's
# sanitizer suite) each target is built and registered as a CTest test, label "fuzz", that runs
# it for TALO_FUZZ_SECONDS on its seed corpus: a crash, a sanitizer report, a leak or an input
# that takes longer than 10 s fails the test, and the input that did it is written beside the
# test.s log (fuzz-artifacts/NAME-crash-...). Run one longer by hand:
#   build/asan-clang/tests/store/kept_scores_fuzz -max_total_time=600 tests/store/fuzz/corpus/kept_scores_fuzz
#
# talo_add_fuzzer(NAME SOURCES a.cpp [b.cpp] LIBS lib... [INCLUDES dir...] [CORPUS dir])
# The seed corpus is the folder fuzz/corpus/NAME under the calling directory, or CORPUS (relative
# to it): one input a file, kept in the tree. New inputs a run finds go to the build folder, so
# the tree stays as it was.
# The libraries in LIBS are compiled with coverage instrumentation, so the fuzzer sees into them.
option(TALO_FUZZ "Build the libFuzzer targets and run each in ctest (needs clang and TALO_SANITIZE)" OFF)
set(TALO_FUZZ_SECONDS 15 CACHE STRING "Seconds each fuzz target runs in a ctest run")

if(TALO_FUZZ AND NOT (CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND TALO_SANITIZE))
  # The instrumented libraries need the sanitizer runtime in every program that links them.
  message(FATAL_ERROR "TALO_FUZZ needs clang and TALO_SANITIZE=ON")
endif()

function(talo_add_fuzzer name)
  if(NOT TALO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS;INCLUDES" ${ARGN})
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${name})
  if(F_CORPUS)
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/${F_CORPUS})
  endif()
  if(NOT IS_DIRECTORY ${corpus})
    message(FATAL_ERROR "talo_add_fuzzer(${name}): no seed corpus in ${corpus}")
  endif()
  add_executable(${name} ${F_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests
                                             ${F_INCLUDES})
  target_link_libraries(${name} PRIVATE ${F_LIBS} talo_project_options)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  foreach(lib IN LISTS F_LIBS)
    if(TARGET ${lib})
      get_target_property(type ${lib} TYPE)
      get_target_property(imported ${lib} IMPORTED)
      if(NOT imported AND type MATCHES "STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY")
        target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link)
      endif()
    endif()
  endforeach()

  set(work ${CMAKE_CURRENT_BINARY_DIR}/fuzz-corpus/${name})
  set(artifacts ${CMAKE_CURRENT_BINARY_DIR}/fuzz-artifacts)
  file(MAKE_DIRECTORY ${work} ${artifacts})
  # The first folder takes what the run finds; the seed folder is only read.
  add_test(NAME ${name}
           COMMAND ${name} -max_total_time=${TALO_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
                   -print_final_stats=1 -artifact_prefix=${artifacts}/${name}- ${work} ${corpus})
  math(EXPR limit "${TALO_FUZZ_SECONDS} + 120")
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT ${limit})
endfunction()
