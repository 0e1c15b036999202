# libFuzzer targets for the parsers of outside input. They are compiled with
# clang (g++ has no libFuzzer) under ASan and UBSan, and each runs as a CTest
# test for a bounded time on a copy of its seed corpus.
find_program(VS_CLANGXX NAMES clang++-14 clang++ REQUIRED)
set(VS_FUZZ_SECONDS 60 CACHE STRING "How long each fuzz target runs in the tests")

# vs_fuzz_target(name SOURCES files... [CORPUS seed-dir] [LIBS -lfoo...])
# SOURCES are paths relative to the source root: the fuzz entry point and the
# project files it needs (they are compiled again with clang).
function(vs_fuzz_target name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  set(out "${CMAKE_BINARY_DIR}/fuzz/${name}")
  set(abs_sources "")
  foreach(s ${ARG_SOURCES})
    list(APPEND abs_sources "${CMAKE_SOURCE_DIR}/${s}")
  endforeach()
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/fuzz"
    COMMAND ${VS_CLANGXX} -std=c++20 -g -O1 -Wall -Wextra -Werror
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
            -I "${CMAKE_SOURCE_DIR}/src" -I "${CMAKE_SOURCE_DIR}/include"
            -MD -MF "${out}.d" ${abs_sources} -o "${out}" ${ARG_LIBS}
    DEPENDS ${abs_sources}
    DEPFILE "${out}.d"
    COMMENT "Building fuzz target ${name} with clang"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${out}")
  set(work "${CMAKE_BINARY_DIR}/fuzz/${name}.corpus")
  set(seed "")
  if(ARG_CORPUS)
    set(seed "${CMAKE_SOURCE_DIR}/${ARG_CORPUS}")
  endif()
  add_test(NAME fuzz.${name}
    COMMAND sh -c "rm -rf '${work}' && mkdir -p '${work}' && exec '${out}' -max_total_time=${VS_FUZZ_SECONDS} -rss_limit_mb=2048 -print_final_stats=1 '${work}' ${seed}")
  set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 900)
endfunction()
