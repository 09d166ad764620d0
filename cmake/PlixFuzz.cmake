# libFuzzer targets for the tunnel client's parsers of outside input. libFuzzer needs clang's coverage
# instrumentation, so these are compiled by clang beside the main build; clang 16 is the first whose C++20 support
# takes libstdc++ 12's <expected> (it implements what that header needs but reports an older __cpp_concepts, hence
# the define).

find_program(PLIX_FUZZ_CLANGXX NAMES clang++-16)
set(PLIX_FUZZ_AVAILABLE OFF)
if(NOT PLIX_FUZZ_CLANGXX)
  message(STATUS "clang++-16 not found: the tunnel parser fuzzers are not built")
else()
  execute_process(COMMAND ${PLIX_FUZZ_CLANGXX} -print-file-name=libclang_rt.fuzzer-x86_64.a
                  OUTPUT_VARIABLE fuzz_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${fuzz_runtime}" OR NOT EXISTS "${fuzz_runtime}")
    message(STATUS "libFuzzer runtime for clang 16 not found: the tunnel parser fuzzers are not built")
  else()
    set(PLIX_FUZZ_AVAILABLE ON)
  endif()
endif()

find_program(PLIX_FUZZ_SYMBOLIZER NAMES llvm-symbolizer-16 llvm-symbolizer PATHS /usr/lib/llvm-16/bin)
set(PLIX_FUZZ_ENV ASAN_OPTIONS=detect_leaks=1)
if(PLIX_FUZZ_SYMBOLIZER)
  list(APPEND PLIX_FUZZ_ENV ASAN_SYMBOLIZER_PATH=${PLIX_FUZZ_SYMBOLIZER})
endif()
set(PLIX_FUZZ_DIR ${CMAKE_BINARY_DIR}/fuzz)
set(PLIX_FUZZ_FLAGS -std=c++2b -D__cpp_concepts=202002L -Wno-macro-redefined -O1 -g
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I${CMAKE_SOURCE_DIR})
set(PLIX_FUZZ_SECONDS 3 CACHE STRING "Seconds each fuzzer runs in a test pass")

# plix_fuzzer(<name> ENTRY <file> CORPUS <seed folder> SOURCES ... HEADERS ... [FLAGS ...] [LINK ...] [PREFIX p])
# Builds <prefix>_fuzz_<name> (prefix ravlin unless given) and adds a short bounded run of it to the tests (`make fuzz` runs longer). New inputs
# go to a scratch corpus in the build tree, the seeds stay as they are.
function(plix_fuzzer name)
  cmake_parse_arguments(ARG "" "ENTRY;CORPUS;PREFIX" "SOURCES;HEADERS;FLAGS;LINK" ${ARGN})
  if(NOT ARG_PREFIX)
    set(ARG_PREFIX ravlin)
  endif()
  set(fuzzer ${ARG_PREFIX}_fuzz_${name})
  set(binary ${PLIX_FUZZ_DIR}/${fuzzer})
  add_custom_command(
    OUTPUT ${binary}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PLIX_FUZZ_DIR}
    COMMAND ${PLIX_FUZZ_CLANGXX} ${PLIX_FUZZ_FLAGS} ${ARG_FLAGS} ${ARG_ENTRY} ${ARG_SOURCES} ${ARG_LINK} -o ${binary}
    DEPENDS ${ARG_ENTRY} ${ARG_SOURCES} ${ARG_HEADERS}
    COMMENT "Building the ${name} fuzzer with clang"
    VERBATIM)
  add_custom_target(${fuzzer}_binary ALL DEPENDS ${binary})
  add_test(NAME ${fuzzer}
           COMMAND ${CMAKE_COMMAND} -E env ${PLIX_FUZZ_ENV}
                   ${binary} -max_total_time=${PLIX_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
                   -artifact_prefix=${PLIX_FUZZ_DIR}/ ${PLIX_FUZZ_DIR}/corpus_${name} ${ARG_CORPUS})
  set_tests_properties(${fuzzer} PROPERTIES LABELS fuzz)
  file(MAKE_DIRECTORY ${PLIX_FUZZ_DIR}/corpus_${name})
  # `make fuzz` seeds its longer runs from the same folder.
  file(WRITE ${PLIX_FUZZ_DIR}/seeds/${fuzzer} "${ARG_CORPUS}\n")
endfunction()
