# The release package: `cmake --build build --target package` writes
# twin-panel-gauges-<version>.zip into the build folder, holding
#   Gauges/    the modules of the release's list of deliverables (gauges/deliverables.txt); a
#              module built from a gauge folder the list does not name stays out
#   Panel/     the sample main panel as the simulator reads it (package/)
#   README.txt for simmers (package/)
#
# CPack stages the files with the install rules below and its ZIP generator packs them. That
# archive takes the time stamps, owners and permissions of the staged files, so it differs from
# one build to the next; cmake/DeterministicZip.cmake then writes it again from the same staged
# files with zipwrite: fixed order, the release date on every entry, nothing else of the machine.
# Two builds of one commit give the same bytes.
include(${CMAKE_CURRENT_LIST_DIR}/Deliverables.cmake)
gauge_deliverables(_released)
list(TRANSFORM _released PREPEND ${GAUGE_OUTPUT_DIR}/)
list(TRANSFORM _released APPEND .gau)
install(FILES ${_released} DESTINATION Gauges)
unset(_released)
install(FILES ${PACKAGE_STAGE_DIR}/Panel/panel.cfg ${PACKAGE_STAGE_DIR}/Panel/background.bmp DESTINATION Panel)
install(FILES ${PACKAGE_STAGE_DIR}/README.txt DESTINATION .)

set(CPACK_PACKAGE_NAME twin-panel-gauges)
set(CPACK_PACKAGE_VENDOR "Twin-engine main panel gauges")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Gauges for the main panel of a twin-engine piston transport")
set(CPACK_PACKAGE_VERSION ${GAUGES_VERSION})
set(CPACK_PACKAGE_FILE_NAME twin-panel-gauges-${GAUGES_VERSION})
set(CPACK_GENERATOR ZIP)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DeterministicZip.cmake)
set(CPACK_GAUGES_ZIPWRITE ${PACKAGE_STAGE_DIR}/zipwrite)
set(CPACK_GAUGES_RELEASE_DATE ${GAUGES_RELEASE_DATE})
include(CPack)
