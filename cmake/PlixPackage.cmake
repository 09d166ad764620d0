# make deb: a Debian package of what make install writes (the prefix /opt/plix, the polkit policy, the desktop
# entry), made by CPack from a built tree without building anything. Its dependencies are the libraries the
# executables link (dpkg-shlibdeps) and the programs Plix runs; its maintainer scripts install the root helper for
# the packaged application and remove it again, as make run's administrator prompt does.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME plix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Plix")
set(CPACK_PACKAGE_CONTACT "Plix developers <plix@tarvimox.de>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "local development environment for PHP web applications")
set(CPACK_PACKAGE_DESCRIPTION
  "Plix serves every project folder at <folder>.test through nginx, dnsmasq and
one PHP-FPM pool per PHP version, with optional databases, caches, search and
mail services, dump and mail capture, log viewing, site sharing through a
tunnel and deployment tools, from a tray application.")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/deb)
# The install rules write the policy and the desktop entry below DESTDIR with the installation's own prefix.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /opt/plix)
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/plix)
set(CPACK_STRIP_FILES ON)
set(CPACK_THREADS 4)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What Plix starts and configures: the web server with its script module, the resolver, PHP 8.2 (the command line,
# also as php-cli, which the tools' "#!/usr/bin/env php" lines ask for,
# the pools, mysqli for WordPress's "localhost"), the database manager, Composer with the version constraints the
# wizard judges projects by, git for clones, the administrator prompt, the desktop opener and NSS's certutil.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "nginx, libnginx-mod-http-js, dnsmasq, php8.2-cli, php-cli, php8.2-fpm, php8.2-mysql, adminer, composer, php-composer-semver, git, pkexec, xdg-utils, libnss3-tools")
# The nginx module is built for one nginx ABI, which Debian's nginx provides by name (nginx-dev's abisubstvars),
# as Debian's own module packages depend on it.
file(STRINGS /usr/share/nginx/src/debian/libnginx-mod.abisubstvars plix_nginx_abi REGEX "^nginx:abi=")
if(NOT plix_nginx_abi)
  message(FATAL_ERROR "nginx-dev names no nginx ABI in /usr/share/nginx/src/debian/libnginx-mod.abisubstvars")
endif()
string(REPLACE "nginx:abi=" "" plix_nginx_abi "${plix_nginx_abi}")
string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${plix_nginx_abi}")
# The libraries that programs open when a command first needs them (cmake/PlixLateLibrary.cmake), which
# dpkg-shlibdeps cannot see.
get_property(plix_late_packages GLOBAL PROPERTY PLIX_LATE_PACKAGES)
list(REMOVE_DUPLICATES plix_late_packages)
foreach(package IN LISTS plix_late_packages)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${package}")
endforeach()
# The speech model dictation listens with comes beside the recognizer's library.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "php8.2-pgsql, php8.2-sqlite3, php8.2-mbstring, php8.2-xdebug, mariadb-server, postgresql, redis-server, pocketsphinx-en-us")
set(plix_debian_scripts ${CMAKE_BINARY_DIR}/packaging/debian)
foreach(script postinst prerm)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/${script}.in ${plix_debian_scripts}/${script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/changelog.in ${plix_debian_scripts}/changelog @ONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${plix_debian_scripts}/postinst ${plix_debian_scripts}/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The package's own documents (copyright, changelog, the checker's notes), which make install does not write.
set(CPACK_INSTALL_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/PlixDebianDocuments.cmake)
set(CPACK_PLIX_DEBIAN_DOCUMENTS ${CMAKE_SOURCE_DIR}/packaging/debian)
set(CPACK_PLIX_DEBIAN_CHANGELOG ${plix_debian_scripts}/changelog)
# One Depends entry per package: shlibdeps' versioned one and a late library's bare one become one.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/PlixDebianDepends.cmake)
include(CPack)
