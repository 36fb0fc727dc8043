cmake_minimum_required(VERSION 3.25)
# Checks that every `#include "..."` of the project runs down the layers and that no headers
# include each other in a circle. Run by CTest (test "layering"), or by hand:
#   cmake -DSOURCE_DIR=<repository> [-DLIST=ON] -P cmake/check_layers.cmake
# LIST=ON prints how many includes run from each folder to each other one.
#
# The layers from the bottom up; a folder may include its own files and those of lower ranks.
# Folders of one rank (separated by commas) are side by side and include none of each other.
set(QVO_LAYERS
  "common"
  "platform"
  "store"
  "port"
  "programmer"
  "zigbee"
  "qvo_zigbee"
  "fleet"
  "main,docgen"
  "tools/pomelo_sim,tools/qvo_serial_service,tools/pkqvo_pack"
  "tests,bench,fuzz")

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

set(rank 0)
foreach(layer IN LISTS QVO_LAYERS)
  string(REPLACE "," ";" folders "${layer}")
  foreach(folder IN LISTS folders)
    set(rank_of_${folder} ${rank})
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()

# The folder (layer) a file of the repository belongs to, by its path relative to SOURCE_DIR.
function(folder_of path out)
  if(path MATCHES "^src/([^/]+)/")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  elseif(path MATCHES "^(tools/[^/]+)/")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  elseif(path MATCHES "^(tests|bench|fuzz)/")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# Where an include names a file: beside the includer, then the include folders the build gives
# (the generated version header stands for its template in src/common).
function(resolve includer name out)
  get_filename_component(dir "${includer}" DIRECTORY)
  set(${out} "" PARENT_SCOPE)
  foreach(base "${dir}" src tests tools/pomelo_sim tools/qvo_serial_service)
    if(EXISTS "${SOURCE_DIR}/${base}/${name}" AND NOT IS_DIRECTORY "${SOURCE_DIR}/${base}/${name}")
      file(RELATIVE_PATH found "${SOURCE_DIR}" "${SOURCE_DIR}/${base}/${name}")
      set(${out} "${found}" PARENT_SCOPE)
      return()
    endif()
    if(EXISTS "${SOURCE_DIR}/${base}/${name}.in")
      file(RELATIVE_PATH found "${SOURCE_DIR}" "${SOURCE_DIR}/${base}/${name}.in")
      set(${out} "${found}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" LIST_DIRECTORIES false
  "${SOURCE_DIR}/src/*.cpp" "${SOURCE_DIR}/src/*.hpp" "${SOURCE_DIR}/src/*.in"
  "${SOURCE_DIR}/tools/*.cpp" "${SOURCE_DIR}/tools/*.hpp"
  "${SOURCE_DIR}/tests/*.cpp" "${SOURCE_DIR}/tests/*.hpp"
  "${SOURCE_DIR}/bench/*.cpp" "${SOURCE_DIR}/fuzz/*.cpp" "${SOURCE_DIR}/fuzz/*.hpp")
list(FILTER files EXCLUDE REGEX "/node_modules/")
list(SORT files)

set(failures 0)
set(pairs "")
set(headers "")
foreach(file IN LISTS files)
  folder_of("${file}" from)
  if(NOT DEFINED rank_of_${from})
    message(SEND_ERROR "${file}: folder '${from}' has no layer in cmake/check_layers.cmake")
    math(EXPR failures "${failures} + 1")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  set(deps_${file} "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" name "${line}")
    resolve("${file}" "${name}" target)
    if(NOT target)
      message(SEND_ERROR "${file}: includes \"${name}\", which is no file of the repository")
      math(EXPR failures "${failures} + 1")
      continue()
    endif()
    folder_of("${target}" to)
    list(APPEND pairs "${from} -> ${to}")
    list(APPEND deps_${file} "${target}")
    if(NOT to STREQUAL from)
      if(NOT DEFINED rank_of_${to} OR NOT rank_of_${to} LESS rank_of_${from})
        message(SEND_ERROR "${file}: \"${name}\" runs from ${from} up or across to ${to}")
        math(EXPR failures "${failures} + 1")
      endif()
    endif()
  endforeach()
  if(file MATCHES "\\.(hpp|in)$")
    list(APPEND headers "${file}")
  endif()
endforeach()

# No circle among the headers: peel off those that include no header still left; any header
# that never comes off stands in a circle (or includes one that does).
set(left ${headers})
set(progress TRUE)
while(progress AND left)
  set(progress FALSE)
  set(next "")
  foreach(header IN LISTS left)
    set(blocked FALSE)
    foreach(dep IN LISTS deps_${header})
      if(dep IN_LIST left)
        set(blocked TRUE)
        break()
      endif()
    endforeach()
    if(blocked)
      list(APPEND next "${header}")
    else()
      set(progress TRUE)
    endif()
  endforeach()
  set(left ${next})
endwhile()
foreach(header IN LISTS left)
  message(SEND_ERROR "${header}: stands in a circle of includes (or includes a header that does)")
  math(EXPR failures "${failures} + 1")
endforeach()

if(LIST)
  list(LENGTH files file_count)
  list(LENGTH pairs include_count)
  message(STATUS "${file_count} files, ${include_count} includes of the project's own files")
  set(distinct ${pairs})
  list(REMOVE_DUPLICATES distinct)
  list(SORT distinct)
  foreach(pair IN LISTS distinct)
    set(count 0)
    foreach(p IN LISTS pairs)
      if(p STREQUAL pair)
        math(EXPR count "${count} + 1")
      endif()
    endforeach()
    message(STATUS "  ${pair}: ${count}")
  endforeach()
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} include(s) break the layering")
endif()
message(STATUS "layering: every include runs down, none up, no circle")
