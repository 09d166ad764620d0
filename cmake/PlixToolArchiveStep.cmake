# One tool archive: the executable and <name>.sig ("key-id", "public-key" and "signature" lines, hexadecimal) zipped
# at the archive's top level. Run by plix_tool_archive, which passes the key's id and raw public key.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY_FILE ${EXECUTABLE} ${WORK}/${NAME})
execute_process(COMMAND ${OPENSSL} pkeyutl -sign -inkey ${KEY} -rawin -in ${WORK}/${NAME} -out ${WORK}/signature.bin
                RESULT_VARIABLE signed)
if(NOT signed EQUAL 0)
  message(FATAL_ERROR "Could not sign ${NAME} with ${KEY}")
endif()
file(READ ${WORK}/signature.bin signature HEX)
file(WRITE ${WORK}/${NAME}.sig "key-id ${KEY_ID}\npublic-key ${PUBLIC_KEY}\nsignature ${signature}\n")
file(REMOVE ${WORK}/signature.bin)
get_filename_component(folder ${ARCHIVE} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
file(REMOVE ${ARCHIVE})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${ARCHIVE} --format=zip ${NAME} ${NAME}.sig
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE zipped)
if(NOT zipped EQUAL 0)
  message(FATAL_ERROR "Could not zip ${NAME}")
endif()
file(REMOVE_RECURSE ${WORK})
