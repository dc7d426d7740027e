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

function(tiliq_man_page page out_var)
  set(source ${PROJECT_SOURCE_DIR}/docs/man/${page}.scd)
  set(out ${PROJECT_BINARY_DIR}/man/${page})
  # Written under another name first: a failing scdoc leaves no page behind.
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND sh -c "\"$0\" < \"$1\" > \"$2.part\" && mv \"$2.part\" \"$2\""
            ${TILIQ_SCDOC} ${source} ${out}
    DEPENDS ${source} VERBATIM)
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
add_custom_target(tiliq_man ALL DEPENDS ${TILIQ_MAN_PAGES} ${TILIQ_PROGRAM_MAN_PAGES})
