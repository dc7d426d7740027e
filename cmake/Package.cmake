# `cpack -G DEB` in the build directory: the development package, everything
# `cmake --install` puts under /usr (headers, static library, .pc files and
# the CMake package).
set(CPACK_PACKAGE_NAME libtiliq-dev)
set(CPACK_PACKAGE_VENDOR tiliq)
set(CPACK_PACKAGE_CONTACT "tiliq developers <tiliq@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "minimal Wayland window library and integer rasterizer - development files")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
# The static library is linked into programs with wayland-client, whose
# headers, library and .pc file come with libwayland-dev.
set(CPACK_DEBIAN_PACKAGE_DEPENDS libwayland-dev)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "tiliq opens one Wayland toplevel window backed by one shared-memory pixel\n\
buffer; Tovi draws into it with integer arithmetic. Headers, the static\n\
library, pkg-config files (tiliq, tovi) and the CMake package (tiliq::tiliq,\n\
tiliq::tovi).")
include(CPack)
