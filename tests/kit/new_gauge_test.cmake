# tools/new-gauge in a copy of the source tree, in three parts (PART):
#   tree      copy the tree, configure it to build only folders called kit_*, build (nothing
#             yet); then make the gauges with tools/new-gauge and build again: the new folders
#             are picked up by the plain rebuild, and a folder removed takes its module, its
#             bitmaps and its scenario's test with it
#   template  the template gauge passes check, renders, clicks and runs its scenario; the same
#             template with its faults made on purpose is caught by check and click
#   like      a copy of the two-build feather button: both builds pass check and their scenarios
# Variables: SOURCE_DIR, WORK_DIR, BENCH.
cmake_minimum_required(VERSION 3.25)

function(fail)
  string(JOIN "" message ${ARGN})
  message(FATAL_ERROR "${message}")
endfunction()

# run(COMMAND... [EXPECT_FAIL]): runs a command; its output lands in run_output.
function(run)
  set(args ${ARGN})
  set(expect_fail FALSE)
  if("EXPECT_FAIL" IN_LIST args)
    list(REMOVE_ITEM args EXPECT_FAIL)
    set(expect_fail TRUE)
  endif()
  execute_process(COMMAND ${args} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err WORKING_DIRECTORY ${tree})
  string(JOIN " " command ${args})
  if(expect_fail AND rc EQUAL 0)
    fail("${command}: succeeded, but should have failed\n${out}${err}")
  elseif(NOT expect_fail AND NOT rc EQUAL 0)
    fail("${command}: exit ${rc}\n${out}${err}")
  endif()
  set(run_output "${out}${err}" PARENT_SCOPE)
endfunction()

function(expect_output pattern what)
  if(NOT run_output MATCHES "${pattern}")
    fail("${what}: the output does not match \"${pattern}\":\n${run_output}")
  endif()
endfunction()

set(tree ${WORK_DIR})
set(build ${tree}/build)
set(gau ${build}/gau)

if(PART STREQUAL "tree")
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${tree})
  foreach(item CMakeLists.txt CMakePresets.json cmake bench gauges package panels runtime scenarios tests tools)
    file(COPY ${SOURCE_DIR}/${item} DESTINATION ${tree} PATTERN "__pycache__" EXCLUDE)
  endforeach()
  # A developer's own folders called kit_* in the source tree are not ours to build here.
  file(GLOB strays LIST_DIRECTORIES true ${tree}/gauges/kit_* ${tree}/scenarios/kit_*)
  if(strays)
    file(REMOVE_RECURSE ${strays})
  endif()
  run(${CMAKE_COMMAND} -S ${tree} -B ${build} -G Ninja -DCMAKE_BUILD_TYPE=Release -DGAUGE_FOLDERS=kit_*)
  run(${CMAKE_COMMAND} --build ${build} --target gauge_modules)
  file(GLOB built ${gau}/*.gau)
  if(built)
    fail("before any kit_* folder exists the build made ${built}")
  endif()

  # The gauges: the template; a copy of the two-build feather button; the template with two
  # faults (no instance handle though it plays a click; a design width of 20000 mm) and a
  # drawFlags word without bit 0, which only our panel's style asks for; a copy of the autopilot
  # switch keeping its release gauge name, with a width and drawFlags not of the release; and one
  # made only to be removed.
  run(${tree}/tools/new-gauge kit_needle)
  expect_output("made gauges/kit_needle/ from the template" "new-gauge")
  run(${tree}/tools/new-gauge kit_feather --like prop_feather --gauge-name KIT-Feather)
  run(${tree}/tools/new-gauge kit_mute)
  run(${tree}/tools/new-gauge kit_strict --like ap_switch --gauge-name VOLMAR.PILOT.AP.SWITCH)
  run(${tree}/tools/new-gauge kit_gone)
  file(READ ${tree}/gauges/kit_mute/gauge_frame.h frame)
  string(REPLACE "keepsModuleInstance = true" "keepsModuleInstance = false" frame "${frame}")
  string(REPLACE "headerWord11 = 40" "headerWord11 = 20000" frame "${frame}")
  file(WRITE ${tree}/gauges/kit_mute/gauge_frame.h "${frame}")
  file(READ ${tree}/gauges/kit_strict/gauge_frame.h frame)
  string(REPLACE "headerWord11 = 25" "headerWord11 = 56" frame "${frame}")
  file(WRITE ${tree}/gauges/kit_strict/gauge_frame.h "${frame}")
  foreach(source kit_mute/kit_mute.cpp kit_strict/kit_strict.cpp)
    file(READ ${tree}/gauges/${source} code)
    string(REPLACE ".drawFlags = 0x3," ".drawFlags = 0x2," code "${code}")
    file(WRITE ${tree}/gauges/${source} "${code}")
  endforeach()

  # The tool refuses what would clash or is not a name, and writes nothing then.
  foreach(refused "kit_needle" "Kit-Bad" "ap_switch" "kit_x --like nothing_such")
    separate_arguments(words UNIX_COMMAND "${refused}")
    run(${tree}/tools/new-gauge ${words} EXPECT_FAIL)
    expect_output("new-gauge: " "new-gauge ${refused}")
  endforeach()
  if(EXISTS ${tree}/gauges/Kit-Bad OR EXISTS ${tree}/gauges/kit_x OR EXISTS ${tree}/scenarios/kit_x.txt)
    fail("a refused new-gauge left files behind")
  endif()

  # A plain rebuild picks the new folders up.
  run(${CMAKE_COMMAND} --build ${build} --target gauge_modules)
  foreach(module kit_needle kit_feather_a kit_feather_b kit_mute kit_strict kit_gone)
    if(NOT EXISTS ${gau}/${module}.gau)
      fail("the rebuild after new-gauge made no ${module}.gau:\n${run_output}")
    endif()
  endforeach()
  # And a removed folder takes its module, its bitmaps and sounds, and its scenario's test with
  # it; the scenario file itself is the developer's and stays.
  cmake_path(GET CMAKE_COMMAND PARENT_PATH cmake_bin)
  set(ctest ${cmake_bin}/ctest)
  run(${ctest} --test-dir ${build} -N -R "^scenario_kit_gone$")
  expect_output("Total Tests: 1\n" "the scenario of kit_gone as a test")
  if(NOT EXISTS ${build}/assets/kit_gone/dial.bmp)
    fail("the build made no bitmaps for kit_gone")
  endif()
  file(REMOVE_RECURSE ${tree}/gauges/kit_gone)
  run(${CMAKE_COMMAND} --build ${build} --target gauge_modules)
  if(EXISTS ${gau}/kit_gone.gau)
    fail("kit_gone.gau stayed after its folder was removed")
  endif()
  if(EXISTS ${build}/assets/kit_gone)
    fail("build/assets/kit_gone stayed after its folder was removed")
  endif()
  run(${ctest} --test-dir ${build} -N -R "^scenario_kit_")
  if(run_output MATCHES "scenario_kit_gone")
    fail("the scenario of the removed kit_gone is still a test:\n${run_output}")
  endif()
  expect_output("scenario_kit_needle" "the scenarios of the folders still there")
  if(NOT EXISTS ${tree}/scenarios/kit_gone.txt)
    fail("the scenario file of kit_gone was removed with its folder")
  endif()
  file(REMOVE ${tree}/scenarios/kit_gone.txt)

elseif(PART STREQUAL "template")
  set(m ${gau}/kit_needle.gau)
  run(${BENCH} check ${m})
  expect_output("kit_needle.gau: ok \\(not a gauge of the release" "check of the template gauge")
  run(${BENCH} render ${m} --set 0x80=8192 -o ${tree}/needle.png)
  expect_output("\\(120 x 120\\)" "render of the template gauge")
  run(${BENCH} click ${m} 60 94)
  expect_output("sound 2001 .*key   0x1011C \\(65820\\) value 0x4000 \\(16384\\)" "a click on the TO button")
  run(${BENCH} click ${m} 5 5)
  expect_output("\\(5, 5\\) is outside every mouse area; kit_needle's areas, x0\\.\\.x1 by y0\\.\\.y1 in gauge pixels: 46\\.\\.74 by 86\\.\\.102\n"
                "a click beside the button")
  run(${BENCH} run ${tree}/scenarios/kit_needle.txt --gauges ${gau})

  # The faults: the width is a violation for any module; the lost click sound is one, and the
  # click says why nothing sounded.
  run(${BENCH} check ${gau}/kit_mute.gau EXPECT_FAIL)
  expect_output("2 violations and 1 warning" "check of kit_mute")
  expect_output("warning \\[elements\\] Icon at 0x[0-9A-F]+ drawFlags 0x2 lack bit 0" "check of kit_mute")
  expect_output("\\[gauge-header\\] header word 11 \\(the design width in millimetres\\) is 20000, not 1 to 10000" "check of kit_mute")
  expect_output("\\[sound\\] the module has sounds, but its entry routine does not keep the instance handle" "check of kit_mute")
  run(${BENCH} click ${gau}/kit_mute.gau 60 94)
  expect_output("note: FindResourceA was given module handle 0x0, not this module's 0x10000000: the entry routine does not keep its instance handle"
                "a click on kit_mute")
  if(run_output MATCHES "sound 2001")
    fail("kit_mute played its click without its instance handle:\n${run_output}")
  endif()
  # A module with a release gauge name is held to the release's widths.
  run(${BENCH} check ${gau}/kit_strict.gau EXPECT_FAIL)
  expect_output("2 violations\n" "check of kit_strict")
  expect_output("\\[gauge-header\\] header word 11 is 56, not 25, 40 or 100" "check of kit_strict")
  expect_output("  \\[elements\\] Icon at 0x[0-9A-F]+ drawFlags 0x2 lack bit 0" "check of kit_strict")

elseif(PART STREQUAL "like")
  foreach(build_letter a b)
    set(m ${gau}/kit_feather_${build_letter}.gau)
    run(${BENCH} check ${m})
    expect_output("ok \\(not a gauge of the release" "check of kit_feather_${build_letter}")
    run(${BENCH} info ${m})
    string(TOUPPER ${build_letter} upper)
    expect_output("name \"KIT-Feather_${build_letter}\"" "the gauge name of kit_feather_${build_letter}")
    run(${BENCH} render ${m} -o ${tree}/feather_${build_letter}.png)
    run(${BENCH} click ${m} 20 10)
    expect_output("sound 6001" "a click on kit_feather_${build_letter}")
    run(${BENCH} run ${tree}/scenarios/kit_feather_${build_letter}.txt --gauges ${gau})
  endforeach()
  # The builds still differ only in data: their KeyEvents, as in the feather button they copy.
  run(${BENCH} click ${gau}/kit_feather_a.gau 20 40)
  expect_output("key   0x101DC" "build A pushed in")
  run(${BENCH} click ${gau}/kit_feather_b.gau 20 40)
  expect_output("key   0x101D7" "build B pushed in")
else()
  fail("PART is tree, template or like, not \"${PART}\"")
endif()
