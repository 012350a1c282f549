# Include edges follow link edges.
#
# Every project header is included by its path from the top of the tree
# ("physics/physics.h"), and every target's include path holds the whole tree,
# so the compiler alone would let any module include any other. This check
# stops the configure (and the build, when a scanned file changes) when a file
# includes a header from a folder its target does not link.
#
# rutline_check_includes()
#   Configure time, called once after every target exists. Gathers the
#   project's targets, writes them to <build>/include_check/model.cmake, checks
#   them, and adds the target include_check (part of ALL) that checks them
#   again in script mode whenever one of the scanned files changes.
#
# rutline_check_include_edges(ROOT dir TARGETS target...)
#   The check itself; runs in script mode as well. For each target T it reads:
#     include_check_<T>_folder  folder T stands for, relative to ROOT; empty
#                               when T is not a module (a program, a test)
#     include_check_<T>_deps    project targets T links directly
#     include_check_<T>_files   absolute paths of the files to scan under T
#   A line `#include "a/b/c.h"` whose first part "a" is a folder of ROOT
#   belongs to the longest module folder that holds it ("render/scene" before
#   "render"), else to the top folder "a". It is allowed when that folder is
#   the folder of T or of any target that T reaches by links, or when it is
#   the including file's own folder and no library stands for it (fuzz/). Every other include is reported with its file, line and
#   the missing edge, and the check ends with FATAL_ERROR.
#
# Script mode: cmake -DINCLUDE_CHECK_MODEL=<model.cmake> -P include_check.cmake

# The functions below keep the policies they are defined under; script mode
# has none set unless this file sets them.
cmake_policy(VERSION 3.25)

# Which folder a path relative to ROOT belongs to: the longest module folder
# that holds it, else its first part. Empty when the path has no folder part.
function(_include_check_folder path module_folders out)
  set(best "")
  set(best_length 0)
  foreach(folder IN LISTS module_folders)
    string(LENGTH "${folder}" length)
    if(length GREATER best_length)
      string(FIND "${path}" "${folder}/" at)
      if(at EQUAL 0)
        set(best "${folder}")
        set(best_length ${length})
      endif()
    endif()
  endforeach()
  if(best STREQUAL "" AND path MATCHES "^([^/]+)/")
    set(best "${CMAKE_MATCH_1}")
  endif()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

# 1-based line of the first line of `file` that equals `text`.
function(_include_check_line file text out)
  file(READ "${file}" content)
  string(FIND "${content}" "${text}" at)
  set(line 0)
  if(at GREATER_EQUAL 0)
    string(SUBSTRING "${content}" 0 ${at} before)
    string(REGEX MATCHALL "\n" newlines "${before}")
    list(LENGTH newlines line)
    math(EXPR line "${line} + 1")
  endif()
  set(${out} ${line} PARENT_SCOPE)
endfunction()

function(rutline_check_include_edges)
  cmake_parse_arguments(C "" "ROOT" "TARGETS" ${ARGN})
  if(NOT C_ROOT OR NOT IS_DIRECTORY "${C_ROOT}")
    message(FATAL_ERROR "include check: ROOT '${C_ROOT}' is not a folder")
  endif()

  # Top folders of the tree: only includes that start with one are ours.
  file(GLOB children RELATIVE "${C_ROOT}" LIST_DIRECTORIES true "${C_ROOT}/*")
  set(top_folders "")
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${C_ROOT}/${child}")
      list(APPEND top_folders "${child}")
    endif()
  endforeach()

  # Module folders and their targets.
  set(module_folders "")
  foreach(target IN LISTS C_TARGETS)
    set(folder "${include_check_${target}_folder}")
    if(NOT folder STREQUAL "")
      list(APPEND module_folders "${folder}")
      set(owner_${folder} ${target})
    endif()
  endforeach()

  set(problems "")
  foreach(target IN LISTS C_TARGETS)
    # Folders whose headers T may include: its own and those of every target
    # it reaches by links.
    set(reached "")
    set(queue ${target})
    while(queue)
      list(POP_FRONT queue current)
      if(current IN_LIST reached)
        continue()
      endif()
      list(APPEND reached ${current})
      foreach(dep IN LISTS include_check_${current}_deps)
        if(NOT dep IN_LIST reached)
          list(APPEND queue ${dep})
        endif()
      endforeach()
    endwhile()
    set(allowed "")
    foreach(reached_target IN LISTS reached)
      if(NOT "${include_check_${reached_target}_folder}" STREQUAL "")
        list(APPEND allowed "${include_check_${reached_target}_folder}")
      endif()
    endforeach()

    foreach(file IN LISTS include_check_${target}_files)
      # A file scanned under several targets is read once.
      if(NOT DEFINED includes_read_${file})
        set(includes_read_${file} TRUE)
        file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+/[^\"]+\"")
        set(includes_of_${file} "${lines}")
      endif()
      if("${includes_of_${file}}" STREQUAL "")
        continue()
      endif()
      file(RELATIVE_PATH relative "${C_ROOT}" "${file}")
      _include_check_folder("${relative}" "${module_folders}" own_folder)
      foreach(line IN LISTS includes_of_${file})
        string(REGEX MATCH "\"([^\"]+)\"" unused "${line}")
        set(header "${CMAKE_MATCH_1}")
        string(REGEX MATCH "^[^/]+" first "${header}")
        if(NOT first IN_LIST top_folders)
          continue()
        endif()
        _include_check_folder("${header}" "${module_folders}" folder)
        # A folder no library stands for (fuzz/, bench/) may include itself;
        # a test in a module's folder still needs the link to the module.
        if(folder IN_LIST allowed OR (folder STREQUAL own_folder AND NOT DEFINED owner_${folder}))
          continue()
        endif()
        _include_check_line("${file}" "${line}" line_number)
        if(DEFINED owner_${folder})
          set(edge "${target} -> ${owner_${folder}} (folder ${folder}/)")
        else()
          set(edge "${target} -> folder ${folder}/, which no library stands for")
        endif()
        list(APPEND problems "  ${relative}:${line_number}: includes \"${header}\" without the link edge ${edge}")
      endforeach()
    endforeach()
  endforeach()

  if(problems)
    list(REMOVE_DUPLICATES problems)
    list(JOIN problems "\n" text)
    message(FATAL_ERROR "Includes that the link edges do not allow:\n${text}\n"
      "Include a header of a module the target links, or declare the edge in its DEPS.")
  endif()
endfunction()

# Every buildsystem target defined in `dir` and the folders below it.
function(_include_check_targets dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    _include_check_targets("${subdir}" below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Source files of a target as absolute paths, C and C++ files and headers only.
function(_include_check_sources target out)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  set(result "")
  if(sources)
    foreach(source IN LISTS sources)
      if(source MATCHES "\\$<" OR NOT source MATCHES "\\.(c|cc|cpp|h|hpp)$")
        continue()
      endif()
      get_filename_component(source "${source}" ABSOLUTE BASE_DIR "${source_dir}")
      list(APPEND result "${source}")
    endforeach()
  endif()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(rutline_check_includes)
  set(root "${PROJECT_SOURCE_DIR}")
  _include_check_targets("${root}" all_targets)

  # Libraries and programs built here; utility targets carry no sources.
  set(targets "")
  foreach(target IN LISTS all_targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      list(APPEND targets ${target})
    endif()
  endforeach()

  # A library stands for the folder it is defined in when it builds files of
  # that folder (the shared test entry point is defined wherever the first
  # test program is, but builds a file of cmake/).
  set(model "set(include_check_targets ${targets})\n")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(source_dir ${target} SOURCE_DIR)
    _include_check_sources(${target} sources)
    set(folder "")
    set(files "")
    if(NOT type STREQUAL "EXECUTABLE")
      foreach(source IN LISTS sources)
        get_filename_component(source_folder "${source}" DIRECTORY)
        if(source_folder STREQUAL source_dir)
          file(RELATIVE_PATH folder "${root}" "${source_dir}")
          file(GLOB files "${source_dir}/*.cpp" "${source_dir}/*.h")
          break()
        endif()
      endforeach()
    endif()
    # Files built from elsewhere, and the headers beside them (tests/,
    # fuzz/, bench/); the module folder itself is already globbed.
    foreach(source IN LISTS sources)
      get_filename_component(source_folder "${source}" DIRECTORY)
      list(APPEND files "${source}")
      if(NOT source_folder STREQUAL source_dir OR type STREQUAL "EXECUTABLE")
        file(GLOB headers "${source_folder}/*.h")
        list(APPEND files ${headers})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES files)

    # Direct links to project targets; an alias stands for its target.
    get_target_property(links ${target} LINK_LIBRARIES)
    set(deps "")
    if(links)
      foreach(link IN LISTS links)
        if(link MATCHES "^\\$<LINK_ONLY:(.*)>$")
          set(link "${CMAKE_MATCH_1}")
        endif()
        if(TARGET "${link}")
          get_target_property(aliased ${link} ALIASED_TARGET)
          if(aliased)
            set(link ${aliased})
          endif()
          if(link IN_LIST targets)
            list(APPEND deps ${link})
          endif()
        endif()
      endforeach()
    endif()

    set(include_check_${target}_folder "${folder}")
    set(include_check_${target}_deps ${deps})
    set(include_check_${target}_files ${files})
    string(APPEND model
      "set(include_check_${target}_folder \"${folder}\")\n"
      "set(include_check_${target}_deps ${deps})\n"
      "set(include_check_${target}_files\n  \"${files}\")\n")
    list(APPEND scanned ${files})
  endforeach()

  set(model_file "${CMAKE_BINARY_DIR}/include_check/model.cmake")
  string(PREPEND model "set(include_check_root \"${root}\")\n")
  file(CONFIGURE OUTPUT "${model_file}" CONTENT "${model}" @ONLY)

  rutline_check_include_edges(ROOT "${root}" TARGETS ${targets})

  # Editing a source does not rerun the configure, so the build checks the
  # same model again whenever a scanned file changes.
  list(REMOVE_DUPLICATES scanned)
  set(stamp "${CMAKE_BINARY_DIR}/include_check/checked")
  add_custom_command(OUTPUT "${stamp}"
    COMMAND ${CMAKE_COMMAND} -DINCLUDE_CHECK_MODEL=${model_file}
            -P ${PROJECT_SOURCE_DIR}/cmake/include_check.cmake
    COMMAND ${CMAKE_COMMAND} -E touch "${stamp}"
    DEPENDS ${scanned} "${model_file}" "${PROJECT_SOURCE_DIR}/cmake/include_check.cmake"
    COMMENT "Checking includes against link edges"
    VERBATIM)
  add_custom_target(include_check ALL DEPENDS "${stamp}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE AND DEFINED INCLUDE_CHECK_MODEL)
  include("${INCLUDE_CHECK_MODEL}")
  rutline_check_include_edges(ROOT "${include_check_root}" TARGETS ${include_check_targets})
endif()
