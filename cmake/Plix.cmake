# Shared build helpers: one static library per folder, one test executable per folder's tests/.

set(PLIX_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)
set(PLIX_TEST_SEED 1 CACHE STRING "Seed of the shuffled whole-executable test runs (1 to 99999)")
# The test executables that also run whole in one process, shuffled: those whose cases have been made to hold in
# any order there. An executable joins once its cases share no process-wide state they do not reset.
set(PLIX_SHUFFLED_TESTS app_services_tests app_studio_session_tests app_foundation_tests app_api_tests app_php_tests
  app_sites_tests app_studio_host_tests app_mail_catcher_tests helper_tests helper_messages_tests
  app_sites_drivers_tests app_workspaces_tests ravlin_client_tests app_dumps_tests app_foundation_helper_tests
  app_foundation_views_tests app_insights_pipeline_tests app_insights_tests app_integrations_cloud_output_tests
  app_mail_tests app_newsite_tests app_shell_launchers_tests app_sites_inspector_tests app_studio_dashboard_tests
  app_studio_dumpstore_tests app_terminal_tests app_terminal_views_tests platform_childgroup_tests
  platform_childgroupkeeper_tests platform_crashreport_tests platform_defaults_tests platform_dispatch_tests
  platform_fswatch_tests platform_http_tests platform_json_tests platform_net_tests platform_notify_tests
  platform_oauth_tests platform_process_tests platform_scripting_tests platform_shortcuts_tests platform_store_tests
  platform_xpc_tests app_integrations_accounts_tests app_integrations_bridge_tests app_integrations_cloud_tests
  app_integrations_ostrel_deploy_tests app_integrations_ravlin_tests app_integrations_share_tests
  app_integrations_sites_tests app_integrations_store_tests app_logs_tests app_logs_views_tests app_mail_window_tests
  app_services_settings_tests app_services_siteviews_tests app_settings_tests app_shell_startup_tests
  app_sites_browser_tests app_sites_viewmodel_tests app_sites_workspaces_tests app_studio_buildcontext_tests
  ravlin_requestlog_tunnel_tests companions_plix_tests mailserver_tests phpext_tests quandor_tests
  ravlin_account_process_tests ravlin_account_tests ravlin_app_config_tests ravlin_commands_process_tests
  ravlin_commands_tests ravlin_config_tests ravlin_curl_tests ravlin_dashboard_browser_tests ravlin_dashboard_tests
  ravlin_dotenv_tests ravlin_laminas_tests ravlin_manage_process_tests ravlin_multipart_tests ravlin_php_tests
  ravlin_phpconfig_tests ravlin_platform_tests ravlin_plugins_tests ravlin_prompt_terminal_tests ravlin_psr7_tests
  ravlin_qrcode_tests ravlin_requestlog_tests ravlin_share_paths_tests ravlin_share_process_tests ravlin_share_tests
  ravlin_str_tests ravlin_terminal_tests ravlin_yaml_tests tunnel_cli_app_tests tunnel_cli_base_tests
  tunnel_cli_input_tests tunnel_cli_output_tests tunnel_console_prompts_tests tunnel_console_screen_tests
  tunnel_console_termwind_tests tunnel_console_tests app_dumps_views_tests app_guards_tests
  app_integrations_cloud_deploy_tests app_integrations_deploy_views_tests app_integrations_settings_tests
  app_integrations_views_tests app_logs_panes_tests app_onboarding_flow_tests app_onboarding_tests app_php_views_tests
  app_scripting_tests app_services_views_tests app_settings_onboarding_tests app_settings_pages_tests
  app_settings_whatsnew_tests app_shell_tests app_singleinstance_tests app_sites_dashboard_tests
  app_sites_inspector_column_tests app_sites_inspector_site_tests app_sites_previews_tests app_sites_views_tests
  app_sites_window_tests app_sites_workspaces_views_tests app_studio_ai_dictation_tests app_studio_ai_tests
  app_studio_ai_views_tests app_studio_dumptool_tests app_studio_handlers_tests app_studio_session_feature_tests
  app_studio_updates_tests app_mail_views_tests app_newsite_views_tests app_studio_appservers_tests
  app_studio_appservers_views_tests app_studio_host_state_tests app_webviews_tests coding_agent_tests
  companions_mcp_client_tests companions_mcp_tests devtools_sidecar_files_tests devtools_sidecar_tests
  integration_adminer_tests integration_app_tests integration_mail_tests integration_node_tests integration_service_kinds_tests
  integration_sharing_tests integration_site_tool_tests integration_studio_panel_tests integration_studio_widget_tests
  integration_webstack_tests integration_wizard_tests integration_workspace_create_tests integration_helper_tests)

# plix_library(<name> [QT] SOURCES ... [LIBS ...])
# Include paths are relative to the repository root: #include "app/foundation/Paths.h".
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
# shared services manager that sets itself up once on first use).
# PROPERTIES: test properties of every discovered case (a fixture the cases need, say).
function(plix_test name)
  cmake_parse_arguments(ARG "QT;ROOT_OWNED_COPY" "" "SOURCES;LIBS;HIDDEN;ALONE;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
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
  # The whole executable once more in one process, its cases in an order of the seed, so that no case depends on
  # what ran before it (scripts/run-tests prints the seed; PLIX_TEST_SEED=<n> repeats an order).
  if(name IN_LIST PLIX_SHUFFLED_TESTS)
    add_test(NAME ${name}.shuffled
             COMMAND ${name} --gtest_shuffle --gtest_random_seed=${PLIX_TEST_SEED} ${shuffled_filter})
    set_tests_properties(${name}.shuffled PROPERTIES LABELS shuffled TIMEOUT 1800 ${ARG_PROPERTIES})
  endif()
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
