# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
# The man pages, from their scdoc sources in docs/man, built with everything
# else when scdoc is installed (Debian package scdoc): tiliq(3) and tovi(3)
# always, and the programs' pages when the programs are built. Install.cmake
# puts them under share/man.
set(TILIQ_MAN_PAGES)
set(TILIQ_PROGRAM_MAN_PAGES)
if(NOT (TILIQ_TOP_LEVEL OR TILIQ_INSTALL))
  return()
endif()
find_program(TILIQ_SCDOC scdoc)
if(NOT TILIQ_SCDOC)
  message(STATUS "scdoc not found: the man pages are not built")
  return()
endif()

# The pages carry the version in their header and are dated by
# SOURCE_DATE_EPOCH or the last commit (scdoc-page.sh).
find_program(TILIQ_GIT git)
if(NOT TILIQ_GIT)
  set(TILIQ_GIT "")
endif()
file(GLOB tiliq_examples ${PROJECT_SOURCE_DIR}/docs/examples/*)
function(tiliq_man_page page out_var)
  set(source ${PROJECT_SOURCE_DIR}/docs/man/${page}.scd)
  set(out ${PROJECT_BINARY_DIR}/man/${page})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/scdoc-page.sh ${TILIQ_SCDOC} ${source} ${out}
            ${PROJECT_VERSION} ${PROJECT_SOURCE_DIR} ${TILIQ_GIT}
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/scdoc-page.sh ${tiliq_examples} VERBATIM)
  set(${out_var} ${${out_var}} ${out} PARENT_SCOPE)
endfunction()

foreach(page tiliq.3 tovi.3)
  tiliq_man_page(${page} TILIQ_MAN_PAGES)
endforeach()
if(TILIQ_BUILD_PROGRAMS)
  foreach(page tiliq_standalone.1 raster_demo.1)
    tiliq_man_page(${page} TILIQ_PROGRAM_MAN_PAGES)
  endforeach()
endif()

# Each function of tiliq.h has a page that is tiliq(3): `man tiliq_create`
# finds it. A one-line roff include, which Debian's dh_installman turns into
# a symbolic link.
file(STRINGS ${PROJECT_SOURCE_DIR}/tiliq/tiliq.h tiliq_declarations REGEX "^[a-z].*tiliq_[a-z_]+\\(")
set(TILIQ_MAN_LINKS)
foreach(declaration ${tiliq_declarations})
  string(REGEX MATCH "tiliq_[a-z_]+\\(" function "${declaration}")
  string(REPLACE "(" "" function "${function}")
  set(link ${PROJECT_BINARY_DIR}/man/${function}.3)
  file(WRITE ${link}.in ".so man3/tiliq.3\n")
  configure_file(${link}.in ${link} COPYONLY)
  list(APPEND TILIQ_MAN_LINKS ${link})
endforeach()
add_custom_target(tiliq_man ALL DEPENDS ${TILIQ_MAN_PAGES} ${TILIQ_PROGRAM_MAN_PAGES})
