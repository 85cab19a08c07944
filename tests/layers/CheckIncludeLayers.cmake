# Checks that every include of the library runs downward through its layers:
#
#   platform < base < scpi < serial < subsystems < core < commands < channels < exports
#
# with measurement, scanner, calibration and hostlink the subsystems. A file
# includes headers of its own folder or of a lower layer; two subsystems may
# include each other's headers only one way. The handlers of a family
# (<subsystem>/*Commands.*) sit with the command table, above the instrument.
# The public C header (include/) belongs to the exports.
#
# Usage: cmake -DSOURCE_DIR=<absolute src folder> -P CheckIncludeLayers.cmake

cmake_minimum_required(VERSION 3.25)

set(rank_platform 0)
set(rank_base 1)
set(rank_scpi 2)
set(rank_serial 3)
set(rank_measurement 4)
set(rank_scanner 4)
set(rank_calibration 4)
set(rank_hostlink 4)
set(rank_core 5)
set(rank_commands 6)
set(rank_channels 7)
set(rank_exports 8)
set(rank_public 8)

# The layer of a file (relative to SOURCE_DIR, or an include path): its
# folder's, or the command layer for a family's handlers.
function(layer_of path out_folder out_rank)
  if(NOT path MATCHES "/")
    set(folder public)
  else()
    string(REGEX REPLACE "/.*" "" folder "${path}")
  endif()
  if(NOT DEFINED rank_${folder})
    message(FATAL_ERROR "${path}: folder '${folder}' has no layer; add it to ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  set(rank ${rank_${folder}})
  get_filename_component(name "${path}" NAME_WE)
  if(rank EQUAL 4 AND name MATCHES "Commands$")
    set(folder "${folder}-commands")
    set(rank ${rank_commands})
  endif()
  set(${out_folder} ${folder} PARENT_SCOPE)
  set(${out_rank} ${rank} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")
set(errors "")
set(edges "")
foreach(file IN LISTS files)
  layer_of("${file}" from_folder from_rank)
  file(STRINGS "${SOURCE_DIR}/${file}" lines REGEX "^#include \"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
    layer_of("${included}" to_folder to_rank)
    if(to_folder STREQUAL from_folder)
      continue()
    endif()
    if(to_rank GREATER from_rank)
      string(APPEND errors "  ${file} (${from_folder}) includes ${included} (${to_folder}), a layer above\n")
    endif()
    list(APPEND edges "${from_folder}>${to_folder}")
  endforeach()
endforeach()
list(REMOVE_DUPLICATES edges)
foreach(edge IN LISTS edges)
  string(REPLACE ">" ";" pair "${edge}")
  list(GET pair 0 a)
  list(GET pair 1 b)
  if("${b}>${a}" IN_LIST edges AND a STRLESS b)
    string(APPEND errors "  ${a} and ${b} include each other\n")
  endif()
endforeach()
if(errors)
  message(FATAL_ERROR "Includes that do not run downward:\n${errors}")
endif()
list(LENGTH files count)
message(STATUS "${count} files, every include runs downward")
