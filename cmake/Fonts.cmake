# The brand fonts beside the program: ${CMAKE_BINARY_DIR}/fonts, built from the pinned npm
# packages of fonts/packages.tsv by tools/fetch_fonts.py (npm, python3-fonttools, python3-brotli).
set(VX_FONT_TABLE ${CMAKE_SOURCE_DIR}/fonts/packages.tsv)
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(_vx_cache_root $ENV{XDG_CACHE_HOME})
else()
  set(_vx_cache_root $ENV{HOME}/.cache)
endif()
# Every tarball is checked against its pinned hash each time it is used, so the cache may be
# shared between build folders.
set(VX_FONT_CACHE ${_vx_cache_root}/vexa-studio/fontsource CACHE PATH
    "Where the checked font package tarballs are kept between builds")
set(VX_FONT_PYTHON /usr/bin/python3 CACHE FILEPATH "Python with fontTools (python3-fonttools)")

file(STRINGS ${VX_FONT_TABLE} _vx_font_rows REGEX "^[^#]")
set(VX_FONT_FILES "")
foreach(row ${_vx_font_rows})
  string(REGEX MATCH "[^\t]+$" file ${row})
  list(APPEND VX_FONT_FILES ${CMAKE_BINARY_DIR}/fonts/${file})
endforeach()

add_custom_command(
  OUTPUT ${VX_FONT_FILES}
  COMMAND ${VX_FONT_PYTHON} ${CMAKE_SOURCE_DIR}/tools/fetch_fonts.py ${VX_FONT_TABLE}
          ${CMAKE_BINARY_DIR}/fonts ${VX_FONT_CACHE}
  DEPENDS ${VX_FONT_TABLE} ${CMAKE_SOURCE_DIR}/tools/fetch_fonts.py
  COMMENT "Building the brand fonts from their pinned packages"
  VERBATIM)
add_custom_target(vx_fonts ALL DEPENDS ${VX_FONT_FILES})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VX_FONT_TABLE})
