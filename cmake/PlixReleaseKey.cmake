# The key releases are signed with (scripts/sign-release): `ravlin self-update` trusts only digest lists it signed,
# and the sidecar tools' updater only downloaded archives it signed. PLIX_RELEASE_PUBLIC_KEY names its public half
# as a PEM Ed25519 public key; without one ravlin trusts the maker's built-in key and the tool updater the key the
# build signs its own tool archives with.
set(PLIX_RELEASE_PUBLIC_KEY "" CACHE FILEPATH "PEM Ed25519 public key that release downloads must be signed with")
set(PLIX_RELEASE_KEY_BASE64 "")
set(PLIX_RELEASE_KEY_HEX "")
if(PLIX_RELEASE_PUBLIC_KEY)
  find_program(PLIX_OPENSSL openssl REQUIRED)
  execute_process(COMMAND ${PLIX_OPENSSL} pkey -pubin -in ${PLIX_RELEASE_PUBLIC_KEY} -outform DER
                  -out ${CMAKE_BINARY_DIR}/release-public.der RESULT_VARIABLE exported ERROR_VARIABLE why)
  file(SIZE ${CMAKE_BINARY_DIR}/release-public.der der_size)
  if(NOT exported EQUAL 0 OR NOT der_size EQUAL 44)
    message(FATAL_ERROR "PLIX_RELEASE_PUBLIC_KEY: ${PLIX_RELEASE_PUBLIC_KEY} is not a PEM Ed25519 public key ${why}")
  endif()
  # The raw key is the last 32 bytes of its DER form.
  file(READ ${CMAKE_BINARY_DIR}/release-public.der der HEX)
  string(SUBSTRING "${der}" 24 64 PLIX_RELEASE_KEY_HEX)
  string(TOLOWER "${PLIX_RELEASE_KEY_HEX}" PLIX_RELEASE_KEY_HEX)
  execute_process(COMMAND sh -c "tail -c 32 '${CMAKE_BINARY_DIR}/release-public.der' | base64"
                  OUTPUT_VARIABLE PLIX_RELEASE_KEY_BASE64 OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE encoded)
  if(NOT encoded EQUAL 0)
    message(FATAL_ERROR "PLIX_RELEASE_PUBLIC_KEY: could not encode ${PLIX_RELEASE_PUBLIC_KEY}")
  endif()
endif()
