# The compiled-in application context: configuration, window record, URL and version parsing,
# the boot page's embedded assets and the default window icon.

pkg_check_modules(VX_CONFIG_BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(VX_CONFIG_BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(VX_CONFIG_SODIUM REQUIRED IMPORTED_TARGET libsodium)

# Build-time generator: Brotli streams of the boot page and the hash source of its script.
add_executable(vx_embed_assets ${CMAKE_SOURCE_DIR}/tools/embed_assets.cpp)
target_link_libraries(vx_embed_assets PRIVATE PkgConfig::VX_CONFIG_BROTLIENC
                                              PkgConfig::VX_CONFIG_SODIUM)

set(VX_EMBEDDED_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/config/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${VX_EMBEDDED_ASSETS_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated/config
  COMMAND vx_embed_assets ${VX_EMBEDDED_ASSETS_CPP} ${VX_HOSTED_ORIGIN}
          ${CMAKE_SOURCE_DIR}/shell/index.html ${CMAKE_SOURCE_DIR}/shell/boot.js
  DEPENDS vx_embed_assets ${CMAKE_SOURCE_DIR}/shell/index.html ${CMAKE_SOURCE_DIR}/shell/boot.js
  COMMENT "Embedding the boot page"
  VERBATIM)

add_library(vx_config_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/url.cpp
  ${CMAKE_CURRENT_LIST_DIR}/semver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/assets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/updater.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fail_fast.cpp
  ${CMAKE_SOURCE_DIR}/icons/window_icon.cpp
  ${VX_EMBEDDED_ASSETS_CPP})
target_link_libraries(vx_config_core PUBLIC vx_config_policy
                                      PRIVATE PkgConfig::VX_CONFIG_BROTLIDEC)

# vx_config_failing is the same context whose development address does not parse: the test
# flavour of the program links it to exercise the start-up failure path.
add_library(vx_config STATIC ${CMAKE_CURRENT_LIST_DIR}/app_context.cpp)
target_link_libraries(vx_config PUBLIC vx_config_core)
add_library(vx_config_failing STATIC ${CMAKE_CURRENT_LIST_DIR}/app_context.cpp)
target_link_libraries(vx_config_failing PUBLIC vx_config_core)
target_compile_definitions(vx_config_failing PRIVATE VX_TEST_CONTEXT_FAILURE=1)

# Writes icons/32x32.png from the compiled-in icon; run by hand when the mark changes:
#   ninja vx_icon_png && tools/vx_icon_png ../icons/32x32.png
add_executable(vx_icon_png ${CMAKE_SOURCE_DIR}/tools/icon_png.cpp)
target_link_libraries(vx_icon_png PRIVATE vx_config_core)
set_target_properties(vx_icon_png PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
