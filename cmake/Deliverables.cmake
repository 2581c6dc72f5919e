# The release's one list of deliverables, gauges/deliverables.txt: `deliverable gauge-name` a line,
# '#' starting a comment. Read by the module build, the package, the package test and the bench.
#
#   gauge_deliverables(<names_var> [<pairs_var>])
#
# sets <names_var> to the deliverables in the list's order and <pairs_var>, if given, to the
# flat list "deliverable;gauge-name;deliverable;gauge-name...". Works in script mode too. Each
# include sets GAUGE_DELIVERABLES_FILE, the list's path, in the including scope.
set(GAUGE_DELIVERABLES_FILE ${CMAKE_CURRENT_LIST_DIR}/../gauges/deliverables.txt)
cmake_path(NORMAL_PATH GAUGE_DELIVERABLES_FILE)

function(gauge_deliverables names_var)
  file(STRINGS ${GAUGE_DELIVERABLES_FILE} lines)
  set(names "")
  set(pairs "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    endif()
    if(NOT line MATCHES "^([a-z0-9_]+)[ \t]+([!-~]+)$")
      message(FATAL_ERROR "${GAUGE_DELIVERABLES_FILE}: \"${line}\" is not \"deliverable gauge-name\"")
    endif()
    set(name ${CMAKE_MATCH_1})
    set(gauge ${CMAKE_MATCH_2})
    string(FIND "${gauge}" "\"" quote)
    string(FIND "${gauge}" "\\" backslash)
    if(NOT quote EQUAL -1 OR NOT backslash EQUAL -1)
      message(FATAL_ERROR "${GAUGE_DELIVERABLES_FILE}: the gauge name of ${name} holds a quote or a backslash")
    endif()
    list(FIND names ${name} seen)
    if(NOT seen EQUAL -1)
      message(FATAL_ERROR "${GAUGE_DELIVERABLES_FILE}: ${name} is listed twice")
    endif()
    list(APPEND names ${name})
    list(APPEND pairs ${name} ${gauge})
  endforeach()
  set(${names_var} ${names} PARENT_SCOPE)
  if(ARGC GREATER 1)
    set(${ARGV1} ${pairs} PARENT_SCOPE)
  endif()
endfunction()

# The files <file_name> of the gauge folders under <gauges_dir> whose names match GAUGE_FOLDERS
# (folder names or wildcards such as `kit_*`; every folder when empty), sorted. The match is made
# again on every build, so a folder added or removed is picked up by a plain rebuild.
#
#   gauge_folder_files(<out_var> <gauges_dir> <file_name>...)
function(gauge_folder_files out_var gauges_dir)
  set(patterns ${GAUGE_FOLDERS})
  if(NOT patterns)
    set(patterns "*")
  endif()
  set(found "")
  foreach(pattern IN LISTS patterns)
    foreach(file_name IN LISTS ARGN)
      file(GLOB matches CONFIGURE_DEPENDS ${gauges_dir}/${pattern}/${file_name})
      list(APPEND found ${matches})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES found)
  list(SORT found)
  set(${out_var} ${found} PARENT_SCOPE)
endfunction()
