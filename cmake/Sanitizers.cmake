# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
# TILIQ_SANITIZE builds everything with AddressSanitizer (leak detection
# included) and UndefinedBehaviorSanitizer. Every report ends the process:
# nothing recovers, so a test that meets undefined behaviour fails.
#
# TILIQ_BUILD_FUZZ (clang only) instruments everything for libFuzzer's
# coverage as well; the fuzz targets themselves are linked with its driver.
if(TILIQ_SANITIZE OR TILIQ_BUILD_FUZZ)
  set(tiliq_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
  add_compile_options(${tiliq_sanitize_flags})
  add_link_options(-fsanitize=address,undefined)
endif()

if(TILIQ_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TILIQ_BUILD_FUZZ needs clang (libFuzzer): configure with CXX=clang++ CC=clang")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
