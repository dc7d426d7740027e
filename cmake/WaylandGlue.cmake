# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
# Protocol glue generated at build time from the installed protocol XML.
find_package(PkgConfig REQUIRED)
pkg_get_variable(WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
# The scanner runs on the build machine. Reading another processor's root
# (PKG_CONFIG_SYSROOT_DIR), pkg-config would name the root's own scanner:
# the build machine's is looked for instead.
if(DEFINED ENV{PKG_CONFIG_SYSROOT_DIR})
  find_program(WAYLAND_SCANNER wayland-scanner)
else()
  pkg_get_variable(WAYLAND_SCANNER wayland-scanner wayland_scanner)
endif()
if(NOT WAYLAND_PROTOCOLS_DIR OR NOT WAYLAND_SCANNER)
  message(FATAL_ERROR "wayland-protocols and wayland-scanner are needed (pkg-config)")
endif()

# wayland_glue(<out_var> <client|server> <xml relative to wayland-protocols>)
# Generates <name>-<side>-protocol.h and .c into ${CMAKE_CURRENT_BINARY_DIR}/generated
# and appends both paths to <out_var>.
function(wayland_glue out_var side xml)
  get_filename_component(name ${xml} NAME_WE)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/generated)
  file(MAKE_DIRECTORY ${dir})
  set(xml_path ${WAYLAND_PROTOCOLS_DIR}/${xml})
  set(header ${dir}/${name}-${side}-protocol.h)
  set(code ${dir}/${name}-${side}-protocol.c)
  add_custom_command(
    OUTPUT ${header}
    COMMAND ${WAYLAND_SCANNER} ${side}-header ${xml_path} ${header}
    DEPENDS ${xml_path} VERBATIM)
  add_custom_command(
    OUTPUT ${code}
    COMMAND ${WAYLAND_SCANNER} private-code ${xml_path} ${code}
    DEPENDS ${xml_path} ${header} VERBATIM)
  set(${out_var} ${${out_var}} ${header} ${code} PARENT_SCOPE)
endfunction()
