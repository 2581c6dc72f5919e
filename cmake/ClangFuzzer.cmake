# libFuzzer targets built with clang beside the g++ build (-fsanitize=fuzzer,address,undefined),
# each with a short run as a test labelled "fuzz". The sanitizer build leaves them out: it would
# only run the same seconds again.
#
#   gauge_clang_fuzzer(NAME name SOURCES a.cpp b.cpp INCLUDES dir... LIBS -lfoo... SECONDS 30
#                      CORPUS seed-dir... [DEPENDS header...] [TEST test-name])
#
# The target is rebuilt when a source, a header of an INCLUDES folder or a DEPENDS file changes.
# The test is called NAME unless TEST names it.
#
# The test run starts every time from the seed folders alone, with one fixed seed (-seed=1): the
# inputs it finds go to a folder it empties first (<name>_run_corpus in the build tree), so the
# run does not grow from the runs before it, and a red run repeats the same sequence of inputs as
# far as the time allows. The seed folders are only read. For a longer run by hand, exploring
# with a random seed and keeping what it finds:
#   build/tests/<area>/<name> -max_total_time=600 build/tests/<area>/<name>_corpus SEEDS
find_program(GAUGE_FUZZ_CLANGXX NAMES clang++-14 clang++)

function(gauge_clang_fuzzer)
  cmake_parse_arguments(F "" "NAME;SECONDS;TEST" "SOURCES;INCLUDES;LIBS;CORPUS;DEPENDS" ${ARGN})
  if(NOT F_TEST)
    set(F_TEST ${F_NAME})
  endif()
  if(GAUGES_SANITIZE)
    return()
  endif()
  if(NOT GAUGE_FUZZ_CLANGXX)
    message(STATUS "clang++ not found: no fuzz target ${F_NAME}")
    return()
  endif()
  set(fuzzer ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME})
  set(work_corpus ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}_corpus)
  set(run_corpus ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}_run_corpus)
  set(include_flags)
  set(headers)
  foreach(dir ${F_INCLUDES})
    list(APPEND include_flags -I${dir})
    file(GLOB dir_headers ${dir}/*.h)
    list(APPEND headers ${dir_headers})
  endforeach()
  add_custom_command(
    OUTPUT ${fuzzer}
    COMMAND ${GAUGE_FUZZ_CLANGXX} -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined
            -fno-sanitize-recover=undefined ${include_flags} ${F_SOURCES} ${F_LIBS} -o ${fuzzer}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${work_corpus}
    DEPENDS ${F_SOURCES} ${headers} ${F_DEPENDS}
    COMMENT "Building the fuzz target ${F_NAME} with clang"
    VERBATIM)
  add_custom_target(${F_NAME}_target ALL DEPENDS ${fuzzer})
  add_test(NAME ${F_TEST}
           COMMAND /bin/sh -c "rm -rf \"$0\" && mkdir \"$0\" && exec \"$@\"" ${run_corpus}
                   ${fuzzer} -seed=1 -max_total_time=${F_SECONDS} -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
                   ${run_corpus} ${F_CORPUS})
  set_tests_properties(${F_TEST} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()
