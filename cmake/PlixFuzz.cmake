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
# A test pass replays a fuzzer's corpus and seeds and then runs a fixed number of inputs from a fixed seed
# (scripts/replay-fuzzer), so its verdict does not depend on the machine's speed or load; `make fuzz` searches
# for a set time instead. The inputs are the same in every pass, but for a fuzzer whose code answers on threads of
# its own (the SMTP dialogue, the API server and the Studio's socket on it): which of those threads' lines an input
# reaches, and so the coverage that steers the next mutations, follows their timing. Its verdict does not: every
# input is held to the same checks, so code that holds them passes whichever inputs the pass met, and a fault met
# fails it with the input kept as an artifact in the fuzz folder, which the fuzzer run on that file repeats.
set(PLIX_FUZZ_RUNS 10000 CACHE STRING "Inputs each fuzzer runs in a test pass after its corpus")
set(PLIX_FUZZ_SEED 1 CACHE STRING "The seed of the fuzzers' test passes")
# The fuzzers that take milliseconds an input (php.ini's asks PHP itself to read each file, others write files or
# hold a dialogue over a socket) run fewer, so that each pass stays within the others' few seconds.
set(PLIX_FUZZ_FEWER_RUNS phpini=150 nginxsite=700 studiosocket=800 apirequest=800 smtp=1000 headers=1500)

# plix_fuzzer(<name> ENTRY <file> CORPUS <seed folder> SOURCES ... HEADERS ... [FLAGS ...] [LINK ...] [PREFIX p]
#             [RUNS n])
# Builds <prefix>_fuzz_<name> (prefix ravlin unless given) and adds its pass to the tests: the corpus, then RUNS
# inputs (PLIX_FUZZ_RUNS unless given). New inputs of a test pass are dropped; `make fuzz` keeps its own in a
# corpus in the build tree, which later passes replay too. The seeds stay as they are.
function(plix_fuzzer name)
  cmake_parse_arguments(ARG "" "ENTRY;CORPUS;PREFIX;RUNS" "SOURCES;HEADERS;FLAGS;LINK" ${ARGN})
  if(NOT ARG_PREFIX)
    set(ARG_PREFIX ravlin)
  endif()
  if(NOT ARG_RUNS)
    set(ARG_RUNS ${PLIX_FUZZ_RUNS})
    foreach(fewer ${PLIX_FUZZ_FEWER_RUNS})
      if(fewer MATCHES "^${name}=([0-9]+)$")
        set(ARG_RUNS ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endif()
  set(fuzzer ${ARG_PREFIX}_fuzz_${name})
  set(binary ${PLIX_FUZZ_DIR}/${fuzzer})
  add_custom_command(
    OUTPUT ${binary}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PLIX_FUZZ_DIR}
    COMMAND ${PLIX_FUZZ_CLANGXX} ${PLIX_FUZZ_FLAGS} ${ARG_FLAGS} ${ARG_ENTRY} ${ARG_SOURCES} ${ARG_LINK} -o ${binary}
    DEPENDS ${ARG_ENTRY} ${ARG_SOURCES} ${ARG_HEADERS} ${CMAKE_SOURCE_DIR}/tests/support/FuzzFolder.h
    COMMENT "Building the ${name} fuzzer with clang"
    VERBATIM)
  add_custom_target(${fuzzer}_binary ALL DEPENDS ${binary})
  add_test(NAME ${fuzzer}
           COMMAND ${CMAKE_COMMAND} -E env ${PLIX_FUZZ_ENV} ${CMAKE_SOURCE_DIR}/scripts/replay-fuzzer ${binary}
                   ${ARG_RUNS} ${PLIX_FUZZ_SEED} ${PLIX_FUZZ_DIR}/ ${PLIX_FUZZ_DIR}/corpus_${name} ${ARG_CORPUS})
  set_tests_properties(${fuzzer} PROPERTIES LABELS fuzz TIMEOUT 300)
  file(MAKE_DIRECTORY ${PLIX_FUZZ_DIR}/corpus_${name})
  # `make fuzz` seeds its longer runs from the same folder.
  file(WRITE ${PLIX_FUZZ_DIR}/seeds/${fuzzer} "${ARG_CORPUS}\n")
endfunction()
