# Builds the web interface into DIST_DIR with npm and packs it into OUTPUT; falls back to the
# placeholder page when npm, the web project's packages or its build are missing.
set(input "")
if(NPM AND EXISTS "${WEB_DIR}/node_modules" AND EXISTS "${WEB_DIR}/package.json")
  execute_process(
    COMMAND ${NPM} run build -- --outDir "${DIST_DIR}" --emptyOutDir
    WORKING_DIRECTORY "${WEB_DIR}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors)
  if(result EQUAL 0 AND EXISTS "${DIST_DIR}/index.html")
    set(input "${DIST_DIR}")
  else()
    message(WARNING "The web interface did not build; packing the placeholder page.\n${output}\n${errors}")
  endif()
else()
  message(WARNING "npm or web/node_modules is missing; packing the placeholder page.")
endif()
if(NOT input)
  set(input "${PLACEHOLDER_DIR}")
endif()
execute_process(COMMAND "${PACKER}" "${input}" "${OUTPUT}" RESULT_VARIABLE packed)
if(NOT packed EQUAL 0)
  message(FATAL_ERROR "Packing the web interface from ${input} failed")
endif()
# Which folder went in, for the tests that compare the table with the built files.
file(WRITE "${OUTPUT}.source" "${input}")
