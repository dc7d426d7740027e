# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
# The rig's test matrix, written once: which program tests run on which
# compositor follows from what each module of rig/ states about its
# compositor (python3 -m rig --list ABILITY). The native tests
# (tests/compositor) and the tests on other processors (tests/cross) both
# add theirs through add_rig_tests.

# Set in each directory that includes this file; the functions, defined
# once, read them in their caller's.
set(TILIQ_RIG_DIR ${CMAKE_CURRENT_LIST_DIR})
# The program tests, each on every compositor of the matrix, the key tests
# on those that can type; the raster_demo ones need its expected picture
# from tiliq_capture.
set(TILIQ_RIG_TESTS standalone_window damage poll_loop standalone_keys raster_demo_keys
    raster_demo_window)
include_guard(GLOBAL)

file(GLOB rig_modules CONFIGURE_DEPENDS ${TILIQ_RIG_DIR}/rig/*.py)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${rig_modules})

# rig_list(VARIABLE ABILITY): the compositors (all, or those with ABILITY),
# asked of the rig, and asked again whenever a module changes.
function(rig_list variable ability)
  execute_process(COMMAND ${TILIQ_PYTHON3} -m rig --list ${ability}
    WORKING_DIRECTORY ${TILIQ_RIG_DIR} OUTPUT_VARIABLE names RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR names STREQUAL "")
    message(FATAL_ERROR "python3 -m rig --list ${ability} failed (${status})")
  endif()
  set(${variable} ${names} PARENT_SCOPE)
endfunction()

# add_rig_tests(PREFIX
#               COMPOSITORS name...
#               [TESTS test...]         a part of TILIQ_RIG_TESTS (default all)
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
  if(NOT arg_TESTS)
    set(arg_TESTS ${TILIQ_RIG_TESTS})
  endif()
  rig_list(typing keys)
  foreach(program tiliq_standalone raster_demo present_twice poll_loop)
    if(arg_PROGRAMS)
      set(${program} ${arg_PROGRAMS}/${program})
    elseif(TARGET ${program})
      set(${program} $<TARGET_FILE:${program}>)
    else()
      set(${program} "")
    endif()
  endforeach()
  set(raster_options "")
  if(raster_demo AND TARGET tiliq_capture)
    set(raster_options --capture $<TARGET_FILE:tiliq_capture>)
    if(arg_EXPECTED_FROM)
      list(APPEND raster_options --expected-from ${arg_EXPECTED_FROM})
    endif()
  endif()
  # test name, script, whether it types, what it needs, its arguments
  set(standalone_window test_window.py NO tiliq_standalone --program ${tiliq_standalone})
  set(damage test_damage.py NO present_twice --program ${present_twice})
  set(poll_loop test_poll_loop.py NO poll_loop --program ${poll_loop})
  set(standalone_keys test_keys.py YES tiliq_standalone --program ${tiliq_standalone}
      --style standalone)
  # A compositor that has no other way to tell that a window has the
  # keyboard focus waits for its picture: the keys test gets the capture.
  set(raster_demo_keys test_keys.py YES raster_options --program ${raster_demo}
      --style raster ${raster_options})
  set(raster_demo_window test_window.py NO raster_options --program ${raster_demo}
      --size 800x480 ${raster_options} --stdout raster_demo)
  foreach(test ${arg_TESTS})
    if(NOT DEFINED ${test})
      message(FATAL_ERROR "add_rig_tests: no test ${test} (${TILIQ_RIG_TESTS})")
    endif()
    list(POP_FRONT ${test} script types needs)
    if(NOT ${needs})
      continue()
    endif()
    foreach(comp ${arg_COMPOSITORS})
      if(types AND NOT comp IN_LIST typing)
        continue()
      endif()
      set(name ${prefix}.${comp}.${test})
      add_test(NAME ${name}
        COMMAND ${arg_LAUNCHER} ${TILIQ_PYTHON3} ${TILIQ_RIG_DIR}/${script} --compositor ${comp}
                ${${test}} ${arg_OPTIONS} --artifacts ${CMAKE_CURRENT_BINARY_DIR}/artifacts/${name})
      set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77
        ENVIRONMENT "${TILIQ_RIG_ENVIRONMENT}" ${arg_PROPERTIES})
    endforeach()
  endforeach()
endfunction()
