# Shared build helpers: one static library per folder, one test executable per folder's tests/.

set(PLIX_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)
# The shuffled runs' seed is chosen when the tests run (scripts/run-tests), not when the build is configured.
unset(PLIX_TEST_SEED CACHE)

# plix_library(<name> [QT] SOURCES ... [LIBS ...])
# Include paths are relative to the repository root: #include "app/base/Paths.h".
function(plix_library name)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_compile_options(${name} PRIVATE ${PLIX_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  if(ARG_QT)
    plix_use_qt(${name})
  endif()
endfunction()

# Qt targets: automoc and a shared precompiled header of the Qt Core headers.
function(plix_use_qt target)
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
  target_link_libraries(${target} PUBLIC Qt6::Core)
  if(TARGET plix_qt_pch)
    target_precompile_headers(${target} REUSE_FROM plix_qt_pch)
  endif()
endfunction()

# plix_test(<name> [QT] [ROOT_OWNED_COPY] SOURCES ... [LIBS ...] [HIDDEN pattern...] [ALONE pattern...]
#           [PROPERTIES name value...])
# Each test case runs in its own process with HOME and the XDG folders inside a private temporary folder.
# ROOT_OWNED_COPY: as root, the tests run from a copy of the executable in a private root-owned folder
# (tests/support/RootOwnedCopy.h), wherever the build lies. HIDDEN: gtest patterns of tests that other tests run
# in a child process and that are not run on their own. ALONE: gtest patterns of tests left out of the shuffled pass
# below, since they change for good what the whole process sees (its namespaces, Qt's session bus connection, the
# shared services manager and its list).
# PROPERTIES: test properties of every discovered case (a fixture the cases need, say).
# Every test executable is made here and joins the shuffled pass; the tests added with add_test instead are no
# executables of cases that an order could change: the tier, format and tidy checks and their own tests, the
# command-line runs of ravlin and its completion shells, the package build and the fuzzers run one program once.
function(plix_test name)
  cmake_parse_arguments(ARG "QT;ROOT_OWNED_COPY" "" "SOURCES;LIBS;HIDDEN;ALONE;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES PLIX_SHARED_STATE_FIXTURE ON)
  if(ARG_ROOT_OWNED_COPY)
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/RootOwnedCopyMarker.cpp)
  endif()
  target_compile_options(${name} PRIVATE ${PLIX_WARNINGS})
  if(ARG_QT)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    target_link_libraries(${name} PRIVATE plix_qttestmain)
    if(TARGET plix_qt_pch)
      target_precompile_headers(${name} REUSE_FROM plix_qt_pch)
    endif()
  else()
    target_link_libraries(${name} PRIVATE plix_testmain)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock)
  # The test mains set QT_QPA_PLATFORM, PLIX_SOURCE_DIR and PLIX_BUILD_DIR themselves.
  set(properties)
  if(ARG_PROPERTIES)
    set(properties PROPERTIES ${ARG_PROPERTIES})
  endif()
  if(ARG_HIDDEN)
    list(JOIN ARG_HIDDEN ":" hidden)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_FILTER "-${hidden}" ${properties})
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST ${properties})
  endif()
  set(left_out ${ARG_HIDDEN} ${ARG_ALONE})
  if(left_out)
    list(JOIN left_out ":" left_out)
    set(shuffled_filter "--gtest_filter=-${left_out}")
  else()
    set(shuffled_filter "")
  endif()
  # Every executable once more whole in one process, its cases in an order of the seed, so that no case depends on
  # what ran before it. The seed comes from GTEST_RANDOM_SEED, which scripts/run-tests takes from the commit under
  # test and prints (PLIX_TEST_SEED=<n> make test repeats an order).
  add_test(NAME ${name}.shuffled COMMAND ${name} --gtest_shuffle ${shuffled_filter})
  # The pass keeps its own cap whatever cap the cases have: it runs them all.
  set_tests_properties(${name}.shuffled PROPERTIES ${ARG_PROPERTIES} LABELS shuffled TIMEOUT 1800)
endfunction()

# plix_test_in_application_place(<test>)
# The test executable takes the application's place on the helper link: the application's information list in it,
# and the helper beside it as in an installed application.
function(plix_test_in_application_place target)
  plix_embed_property_list(${target} .plix_info_plist ${CMAKE_SOURCE_DIR}/tests/support/AppInfo.plist.in)
  add_dependencies(${target} ${PLIX_HELPER_IDENTIFIER})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:${PLIX_HELPER_IDENTIFIER}>
            $<TARGET_FILE_DIR:${target}>/${PLIX_HELPER_IDENTIFIER})
endfunction()

# plix_executable(<name> [QT] SOURCES ... [LIBS ...])
function(plix_executable name)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${PLIX_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  if(ARG_QT)
    plix_use_qt(${name})
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()

# plix_embed_property_list(<target> <section> <template>)
# Configures the property-list template (@VAR@ placeholders) and stores the text in the ELF section <section> of the
# target, where the peer reads it as the program's embedded identity. The object goes into the target itself, not a
# static library, so the linker cannot drop it.
function(plix_embed_property_list target section template)
  get_filename_component(stem ${template} NAME_WE)
  set(plist ${CMAKE_CURRENT_BINARY_DIR}/${target}_${stem}.plist)
  configure_file(${template} ${plist} @ONLY)
  file(READ ${plist} PLIX_EMBED_TEXT)
  string(MAKE_C_IDENTIFIER "${target}_${stem}" PLIX_EMBED_SYMBOL)
  set(PLIX_EMBED_SECTION ${section})
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}_${stem}.cpp)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/templates/EmbeddedPropertyList.cpp.in ${source} @ONLY)
  target_sources(${target} PRIVATE ${source})
endfunction()

# The clang-built libFuzzer targets of the tunnel client (plix_fuzzer).
include(${CMAKE_CURRENT_LIST_DIR}/PlixFuzz.cmake)
