# make install: the application with its helper and the helper's installer in <prefix>/bin, everything the
# application carries in <prefix>/share/plix, and the polkit policy and the desktop entry where the system looks
# for them. The prefix (default /opt/plix) must belong to root: the helper trusts only such an application.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /opt/plix CACHE PATH "Where make install puts Plix" FORCE)
endif()
set(PLIX_POLKIT_ACTIONS_DIR /usr/share/polkit-1/actions CACHE PATH "Where polkit reads the policy of the helper's installation")
set(PLIX_APPLICATIONS_DIR /usr/share/applications CACHE PATH "Where the desktop menus read the desktop entry")
set(PLIX_ICONS_DIR /usr/share/icons CACHE PATH "Where the desktop menus look up the entry's icon by its name")

# What make run builds: what the installed application runs and carries, no tests, benchmarks or fuzzers.
add_custom_target(plix-runtime)
add_dependencies(plix-runtime Plix plix-webviews plix-helper-installer ${PLIX_HELPER_IDENTIFIER} plix plix-mcp quandor ravlin mailserver plix_phpext plix_nginx_module gondal_phar cloud_phar)

install(TARGETS Plix plix-helper-installer ${PLIX_HELPER_IDENTIFIER} RUNTIME DESTINATION bin)
install(TARGETS plix-webviews LIBRARY DESTINATION lib/plix)
install(TARGETS plix plix-mcp quandor ravlin mailserver ventrolo_lsp RUNTIME DESTINATION share/plix)
install(TARGETS plix_phpext LIBRARY DESTINATION share/plix/plix-ext)
install(FILES ${CMAKE_BINARY_DIR}/nginx-module/ngx_http_plix_app_module.so DESTINATION share/plix/nginx-module)
# nginx's own build makes the module, not a target of ours, so a stripping install (the package's) strips it here.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/plix/nginx-module/ngx_http_plix_app_module.so\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
")
# An entry of resources/ that links elsewhere in the tree is installed as what it names, not as a link.
file(GLOB plix_resources RELATIVE ${CMAKE_SOURCE_DIR}/resources ${CMAKE_SOURCE_DIR}/resources/*)
list(REMOVE_ITEM plix_resources polkit)
foreach(entry IN LISTS plix_resources)
  file(REAL_PATH ${CMAKE_SOURCE_DIR}/resources/${entry} source)
  if(IS_DIRECTORY ${source})
    install(DIRECTORY ${source}/ DESTINATION share/plix/${entry} USE_SOURCE_PERMISSIONS)
  else()
    install(FILES ${source} DESTINATION share/plix RENAME ${entry})
  endif()
endforeach()
install(DIRECTORY ${CMAKE_BINARY_DIR}/share/plix/systemd DESTINATION share/plix)
if(EXISTS ${CMAKE_BINARY_DIR}/share/plix/composer)
  install(PROGRAMS ${CMAKE_BINARY_DIR}/share/plix/composer DESTINATION share/plix)
endif()

# The policy names the installed installer and the entry the installed application, so both are written with the
# prefix of this installation (cmake --install --prefix may differ from the configured one).
install(CODE "
  set(PLIX_DISPLAY_NAME \"${PLIX_DISPLAY_NAME}\")
  set(PLIX_HELPER_IDENTIFIER \"${PLIX_HELPER_IDENTIFIER}\")
  set(PLIX_HELPER_INSTALLER_PATH \"\${CMAKE_INSTALL_PREFIX}/bin/plix-helper-installer\")
  set(policy \"\$ENV{DESTDIR}${PLIX_POLKIT_ACTIONS_DIR}/${PLIX_HELPER_IDENTIFIER}.policy\")
  message(STATUS \"Installing: \${policy}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/resources/polkit/helper.policy.in\" \"\${policy}\" @ONLY)
  set(EXEC \"\${CMAKE_INSTALL_PREFIX}/bin/Plix\")
  set(entry \"\$ENV{DESTDIR}${PLIX_APPLICATIONS_DIR}/plix.desktop\")
  message(STATUS \"Installing: \${entry}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/resources/desktop/plix.desktop\" \"\${entry}\" @ONLY)
  file(CHMOD \"\${policy}\" \"\${entry}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  # The entry names its icon \"plix\": the menus find it in the icon theme from the first moment, not only after
  # a first start has put a copy into the user's own folder.
  set(icon \"\$ENV{DESTDIR}${PLIX_ICONS_DIR}/hicolor/scalable/apps/plix.svg\")
  message(STATUS \"Installing: \${icon}\")
  get_filename_component(icons \"\${icon}\" DIRECTORY)
  file(MAKE_DIRECTORY \"\${icons}\")
  file(COPY_FILE \"${CMAKE_SOURCE_DIR}/resources/desktop/plix.svg\" \"\${icon}\")
  file(CHMOD \"\${icon}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
")
