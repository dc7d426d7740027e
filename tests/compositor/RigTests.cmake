# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
# The rig's test matrix, written once: the tests and their programs are the
# rig's table (rig/matrix.py, python3 -m rig --tests), and which run on
# which compositor follows from what each module of rig/ states about its
# compositor (python3 -m rig --list ABILITY). The native tests
# (tests/compositor) and the tests on other processors (tests/cross) both
# add theirs through add_rig_tests.

# Set in each directory that includes this file; the functions, defined
# once, read them in their caller's.
set(TILIQ_RIG_DIR ${CMAKE_CURRENT_LIST_DIR})
include_guard(GLOBAL)

file(GLOB rig_modules CONFIGURE_DEPENDS ${TILIQ_RIG_DIR}/rig/*.py)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${rig_modules})

# rig_ask(VARIABLE OPTION...): what python3 -m rig OPTION... prints, as a
# CMake list, asked again whenever a module changes.
function(rig_ask variable)
  execute_process(COMMAND ${TILIQ_PYTHON3} -m rig ${ARGN}
    WORKING_DIRECTORY ${TILIQ_RIG_DIR} OUTPUT_VARIABLE answer RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR answer STREQUAL "")
    message(FATAL_ERROR "python3 -m rig ${ARGN} failed (${status})")
  endif()
  set(${variable} ${answer} PARENT_SCOPE)
endfunction()

# rig_list(VARIABLE ABILITY): the compositors (all, or those with ABILITY).
function(rig_list variable ability)
  rig_ask(names --list ${ability})
  set(${variable} ${names} PARENT_SCOPE)
endfunction()

# add_rig_tests(PREFIX
#               COMPOSITORS name...
#               [TESTS test...]         some of the tests of the rig's table
#                                       (python3 -m rig --tests; default all)
#               [PROGRAMS dir]          where the programs are, by name; default
#                                       this build's targets
#               [EXPECTED_FROM program] the program whose first buffer is
#                                       raster_demo's expected picture (this
#                                       machine's build); default the one tested
#               [OPTIONS arg...]        more arguments of every script
#               [LAUNCHER command...]   what runs each script
#               [PROPERTIES prop...])   more test properties
# adds PREFIX.COMPOSITOR.TEST for each compositor and test it can run.
# Failure pictures go to artifacts/PREFIX.COMPOSITOR.TEST in the calling
# directory's build tree.
function(add_rig_tests prefix)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PROGRAMS;EXPECTED_FROM"
    "COMPOSITORS;TESTS;OPTIONS;LAUNCHER;PROPERTIES")
  rig_ask(rows --tests)
  rig_list(typing keys)
  set(names "")
  foreach(row ${rows})
    # NAME|SCRIPT|PROGRAM|TYPES|CAPTURE
    string(REPLACE "|" ";" fields ${row})
    list(GET fields 0 name)
    list(APPEND names ${name})
    list(SUBLIST fields 1 -1 ${name})
  endforeach()
  if(NOT arg_TESTS)
    set(arg_TESTS ${names})
  endif()
  # The expected picture of a program that shows its committed buffer comes
  # from the capture tool.
  set(capture_options "")
  if(TARGET tiliq_capture)
    set(capture_options --capture $<TARGET_FILE:tiliq_capture>)
    if(arg_EXPECTED_FROM)
      list(APPEND capture_options --expected-from ${arg_EXPECTED_FROM})
    endif()
  endif()
  foreach(test ${arg_TESTS})
    if(NOT DEFINED ${test})
      message(FATAL_ERROR "add_rig_tests: no test ${test} (${names})")
    endif()
    list(POP_FRONT ${test} script program types capture)
    if(arg_PROGRAMS)
      set(path ${arg_PROGRAMS}/${program})
    elseif(TARGET ${program})
      set(path $<TARGET_FILE:${program}>)
    else()
      continue()
    endif()
    set(options "")
    if(capture)
      if(NOT capture_options)
        continue()
      endif()
      set(options ${capture_options})
    endif()
    foreach(comp ${arg_COMPOSITORS})
      if(types AND NOT comp IN_LIST typing)
        continue()
      endif()
      set(name ${prefix}.${comp}.${test})
      add_test(NAME ${name}
        COMMAND ${arg_LAUNCHER} ${TILIQ_PYTHON3} ${TILIQ_RIG_DIR}/${script} --compositor ${comp}
                --test ${test} --program ${path} ${options} ${arg_OPTIONS}
                --artifacts ${CMAKE_CURRENT_BINARY_DIR}/artifacts/${name})
      set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77
        ENVIRONMENT "${TILIQ_RIG_ENVIRONMENT}" ${arg_PROPERTIES})
    endforeach()
  endforeach()
endfunction()
