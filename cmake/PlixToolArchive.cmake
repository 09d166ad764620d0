# The sidecar tools travel as signed zip archives among the resources: share/plix/<name>.zip holds the executable
# <name> and its detached Ed25519 signature <name>.sig, which the application checks against the public key built
# into it before it installs the tool.
#
# The key: PLIX_TOOL_SIGNING_KEY names a PEM Ed25519 private key; without one a key of this build tree is made once.
find_program(PLIX_OPENSSL openssl REQUIRED)
set(PLIX_TOOL_SIGNING_KEY "" CACHE FILEPATH "PEM Ed25519 private key that signs the sidecar tool archives")
set(PLIX_TOOL_KEY_FILE ${PLIX_TOOL_SIGNING_KEY})
if(NOT PLIX_TOOL_KEY_FILE)
  set(PLIX_TOOL_KEY_FILE ${CMAKE_BINARY_DIR}/tool-signing/key.pem)
  if(NOT EXISTS ${PLIX_TOOL_KEY_FILE})
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/tool-signing)
    execute_process(COMMAND ${PLIX_OPENSSL} genpkey -algorithm ed25519 -out ${PLIX_TOOL_KEY_FILE}
                    RESULT_VARIABLE made OUTPUT_QUIET ERROR_QUIET)
    if(NOT made EQUAL 0)
      message(FATAL_ERROR "Could not make the tool signing key ${PLIX_TOOL_KEY_FILE}")
    endif()
    file(CHMOD ${PLIX_TOOL_KEY_FILE} PERMISSIONS OWNER_READ OWNER_WRITE)
  endif()
endif()
# The raw public key (the last 32 bytes of its DER form) and its id, the first 10 hexadecimal digits of the SHA-256
# of that key's lower-case hexadecimal text, in capitals.
execute_process(COMMAND ${PLIX_OPENSSL} pkey -in ${PLIX_TOOL_KEY_FILE} -pubout -outform DER
                -out ${CMAKE_BINARY_DIR}/tool-signing/public.der RESULT_VARIABLE exported)
if(NOT exported EQUAL 0)
  message(FATAL_ERROR "Could not read the public key of ${PLIX_TOOL_KEY_FILE}")
endif()
file(READ ${CMAKE_BINARY_DIR}/tool-signing/public.der PLIX_TOOL_PUBLIC_DER HEX)
string(LENGTH "${PLIX_TOOL_PUBLIC_DER}" der_length)
math(EXPR key_start "${der_length} - 64")
string(SUBSTRING "${PLIX_TOOL_PUBLIC_DER}" ${key_start} 64 PLIX_TOOL_PUBLIC_KEY)
string(TOLOWER "${PLIX_TOOL_PUBLIC_KEY}" PLIX_TOOL_PUBLIC_KEY)
string(SHA256 key_digest "${PLIX_TOOL_PUBLIC_KEY}")
string(SUBSTRING "${key_digest}" 0 10 PLIX_TOOL_KEY_ID)
string(TOUPPER "${PLIX_TOOL_KEY_ID}" PLIX_TOOL_KEY_ID)

# plix_tool_archive(<target>): share/plix/<output name>.zip, rebuilt whenever the target is.
function(plix_tool_archive target)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(archive ${CMAKE_BINARY_DIR}/share/plix/${name}.zip)
  add_custom_command(OUTPUT ${archive}
    COMMAND ${CMAKE_COMMAND} -DEXECUTABLE=$<TARGET_FILE:${target}> -DNAME=${name} -DKEY=${PLIX_TOOL_KEY_FILE}
            -DKEY_ID=${PLIX_TOOL_KEY_ID} -DPUBLIC_KEY=${PLIX_TOOL_PUBLIC_KEY}
            -DOPENSSL=${PLIX_OPENSSL} -DWORK=${CMAKE_BINARY_DIR}/tool-archives/${name} -DARCHIVE=${archive}
            -P ${CMAKE_SOURCE_DIR}/cmake/PlixToolArchiveStep.cmake
    DEPENDS ${target} ${PLIX_TOOL_KEY_FILE} ${CMAKE_SOURCE_DIR}/cmake/PlixToolArchiveStep.cmake
    COMMENT "Signing and zipping ${name}" VERBATIM)
  add_custom_target(${target}-archive ALL DEPENDS ${archive})
  if(TARGET Plix)
    add_dependencies(Plix ${target}-archive)
  endif()
  install(FILES ${archive} DESTINATION share/plix)
endfunction()
