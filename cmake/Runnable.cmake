# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
# tiliq_runnable(<out_var> <target>)
# Sets <out_var> to a path that exec() can start the target's program by, for
# tests that start programs as children. Natively that is the program itself.
# Built for another processor with an emulator (CMAKE_CROSSCOMPILING_EMULATOR,
# set by the toolchain files of cmake/toolchains), it is a script in
# ${CMAKE_BINARY_DIR}/emulated that execs the emulator on the program: no
# binfmt handler is needed, and the process ID stays the program's. bash,
# not sh: dash cannot start a script with only one descriptor to spare.
function(tiliq_runnable out_var target)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(${out_var} $<TARGET_FILE:${target}> PARENT_SCOPE)
    return()
  endif()
  set(script ${CMAKE_BINARY_DIR}/emulated/${target})
  get_property(generated GLOBAL PROPERTY tiliq_runnable_${target})
  if(NOT generated)
    if(CMAKE_VERSION VERSION_LESS 3.19)
      message(FATAL_ERROR "tests run through an emulator need CMake 3.19 or newer")
    endif()
    set(command "")
    foreach(word ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${target}>)
      string(APPEND command " '${word}'")
    endforeach()
    file(GENERATE OUTPUT ${script} CONTENT "#!/bin/bash\nexec${command} \"$@\"\n"
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                       WORLD_READ WORLD_EXECUTE)
    set_property(GLOBAL PROPERTY tiliq_runnable_${target} TRUE)
  endif()
  set(${out_var} ${script} PARENT_SCOPE)
endfunction()
