# Run by CPack while it stages the Debian package: the documents every Debian package carries, below DESTDIR.
# The staging root: DESTDIR where CPack sets it, else the staging prefix without the package's prefix.
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  set(root "$ENV{DESTDIR}")
else()
  string(LENGTH "${CPACK_PACKAGING_INSTALL_PREFIX}" prefix_length)
  string(LENGTH "${CMAKE_INSTALL_PREFIX}" staged_length)
  math(EXPR root_length "${staged_length} - ${prefix_length}")
  string(SUBSTRING "${CMAKE_INSTALL_PREFIX}" 0 ${root_length} root)
endif()
set(doc "${root}/usr/share/doc/plix")
file(MAKE_DIRECTORY "${doc}" "${root}/usr/share/lintian/overrides")
file(COPY_FILE "${CPACK_PLIX_DEBIAN_DOCUMENTS}/copyright" "${doc}/copyright")
# The changelog compressed as Debian's tools do it: no name or time in the header, so the same text gives the same
# bytes.
file(COPY_FILE "${CPACK_PLIX_DEBIAN_CHANGELOG}" "${doc}/changelog")
execute_process(COMMAND gzip -9nf "${doc}/changelog" RESULT_VARIABLE gzipped)
if(NOT gzipped EQUAL 0)
  message(FATAL_ERROR "gzip could not compress ${doc}/changelog")
endif()
file(COPY_FILE "${CPACK_PLIX_DEBIAN_DOCUMENTS}/lintian-overrides" "${root}/usr/share/lintian/overrides/plix")
file(CHMOD "${doc}/copyright" "${doc}/changelog.gz" "${root}/usr/share/lintian/overrides/plix"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
