# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
# What `cmake --install` and the Debian packages put on a system: tiliq.h and
# the Tovi headers, the library, pkg-config files for both, a CMake package
# giving tiliq::tiliq and tiliq::tovi, and the man pages when they are built.
# Tovi's surface needs nothing of the window library: tovi.pc and
# tiliq::tovi give the headers alone, in an export set of their own, so a
# program that only rasterizes needs no libwayland; one that uses Tovi::Draw
# names tiliq too.
# The generated xdg-shell glue is compiled into the library and never
# installed.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TILIQ_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tiliq)
set(TILIQ_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set_target_properties(tiliq PROPERTIES EXPORT_NAME tiliq)
set_target_properties(tovi PROPERTIES EXPORT_NAME tovi)
install(TARGETS tiliq EXPORT tiliqTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS tovi EXPORT toviTargets INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/tiliq/tiliq.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# Every header of the folder, subfolders included, whatever their number.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/tovi/Tovi DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.hpp" PATTERN "*.h")

install(EXPORT tiliqTargets NAMESPACE tiliq:: DESTINATION ${TILIQ_CMAKE_DIR})
install(EXPORT toviTargets NAMESPACE tiliq:: DESTINATION ${TILIQ_CMAKE_DIR})
get_target_property(TILIQ_TYPE tiliq TYPE)
# A static tiliq::tiliq links wayland-client, which the config file then
# finds. A shared library carries its dependency on wayland-client itself; a
# static one is unusable without it, so in its .pc file it is a public
# requirement and the plain `pkg-config --libs tiliq` gives wayland-client's
# own flags.
if(TILIQ_TYPE STREQUAL "STATIC_LIBRARY")
  set(TILIQ_NEEDS_WAYLAND_CLIENT ON)
  set(TILIQ_PC_REQUIRES "Requires: wayland-client")
else()
  set(TILIQ_NEEDS_WAYLAND_CLIENT OFF)
  set(TILIQ_PC_REQUIRES "Requires.private: wayland-client")
endif()
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tiliqConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tiliqConfig.cmake
  INSTALL_DESTINATION ${TILIQ_CMAKE_DIR})
# The major version changes with the interface, as does the SONAME.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tiliqConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tiliqConfig.cmake ${PROJECT_BINARY_DIR}/tiliqConfigVersion.cmake
  DESTINATION ${TILIQ_CMAKE_DIR})

# The .pc files name the prefix they are installed into, which is known only
# at install time (`cmake --install --prefix`, or /usr for the Debian package):
# the prefix is filled in then, everything else now.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  message(FATAL_ERROR "CMAKE_INSTALL_LIBDIR and CMAKE_INSTALL_INCLUDEDIR must be relative to the prefix")
endif()
set(TILIQ_PC_PREFIX "@TILIQ_PC_PREFIX@")
foreach(name tiliq tovi)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${name}.pc.in
    ${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc.in @ONLY)
endforeach()
install(CODE "
  get_filename_component(TILIQ_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
  foreach(name tiliq tovi)
    set(file \"\$ENV{DESTDIR}\${TILIQ_PC_PREFIX}/${TILIQ_PKGCONFIG_DIR}/\${name}.pc\")
    message(STATUS \"Installing: \${file}\")
    configure_file(\"${PROJECT_BINARY_DIR}/pkgconfig/\${name}.pc.in\" \"\${file}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${file}\")
  endforeach()
")

if(TILIQ_MAN_PAGES)
  install(FILES ${TILIQ_MAN_PAGES} ${TILIQ_MAN_LINKS} DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
endif()
if(TILIQ_INSTALL_PROGRAMS AND TARGET raster_demo)
  install(TARGETS tiliq_standalone raster_demo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(TILIQ_PROGRAM_MAN_PAGES)
    install(FILES ${TILIQ_PROGRAM_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endif()
