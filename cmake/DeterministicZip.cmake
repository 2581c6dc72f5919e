# CPack post-build script (see cmake/Package.cmake): writes the ZIP archive CPack just made again
# from the same staged files, with zipwrite, so that it holds the same bytes on every build.
if(NOT CPACK_GENERATOR STREQUAL "ZIP")
  return()  # another generator asked for on the cpack command line: its archive as it is
endif()
list(LENGTH CPACK_PACKAGE_FILES count)
if(NOT count EQUAL 1 OR NOT CPACK_PACKAGE_FILES MATCHES "\\.zip$")
  message(FATAL_ERROR "expected one ZIP archive, got: ${CPACK_PACKAGE_FILES}")
endif()
execute_process(
  COMMAND ${CPACK_GAUGES_ZIPWRITE} ${CPACK_PACKAGE_FILES} ${CPACK_TEMPORARY_DIRECTORY} --date ${CPACK_GAUGES_RELEASE_DATE}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "zipwrite could not write ${CPACK_PACKAGE_FILES}")
endif()
