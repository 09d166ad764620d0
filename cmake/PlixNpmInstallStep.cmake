# Installs the Studio widget's pinned packages from the npm registry (npm ci) into FOLDER, the one build step that
# needs the network. A failure says so and how to get past it, with npm's own words after it.
#   cmake -DNPM=<npm> -DFOLDER=<folder> -P PlixNpmInstallStep.cmake
execute_process(COMMAND "${NPM}" ci --ignore-scripts --no-audit --no-fund --loglevel=error
                WORKING_DIRECTORY "${FOLDER}" RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  execute_process(COMMAND "${NPM}" config get registry OUTPUT_VARIABLE registry OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET)
  if(registry STREQUAL "")
    set(registry "https://registry.npmjs.org/")
  endif()
  message(FATAL_ERROR
    "The Studio widget's pinned packages (companions/studio-widget/package-lock.json) could not be fetched from the "
    "npm registry ${registry}. Every other dependency comes from Debian; these are fetched once per lockfile into "
    "${FOLDER} and reused by every later build, offline too. Build once with a connection to the registry (or set "
    "npm's registry to a mirror: npm config set registry <address>), then build again.\n"
    "npm said:\n${output}")
endif()
