# Builds the web interface into DIST_DIR with npm and packs it into OUTPUT. Without NPM (the
# build asked for the placeholder page) the placeholder page is packed. A web build that fails
# fails the program's build.
if(NPM)
  execute_process(
    COMMAND ${NPM} run build -- --outDir "${DIST_DIR}" --emptyOutDir
    WORKING_DIRECTORY "${WEB_DIR}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors)
  if(NOT result EQUAL 0 OR NOT EXISTS "${DIST_DIR}/index.html")
    message(FATAL_ERROR
      "The web interface did not build (npm run build in ${WEB_DIR}). If its packages are "
      "missing or out of date, run scripts/setup.\n${output}\n${errors}")
  endif()
  set(input "${DIST_DIR}")
else()
  message(STATUS "Packing the placeholder page (VELMORA_WEB_UI=OFF)")
  set(input "${PLACEHOLDER_DIR}")
endif()
execute_process(COMMAND "${PACKER}" "${input}" "${OUTPUT}" RESULT_VARIABLE packed)
if(NOT packed EQUAL 0)
  message(FATAL_ERROR "Packing the web interface from ${input} failed")
endif()
# Which folder went in, for the tests that compare the table with the built files.
file(WRITE "${OUTPUT}.source" "${input}")
