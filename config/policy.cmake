# The security configuration: content-security policies and their completion, the local-file
# scope and protocol decisions, the permission manifests, the command grants and the access
# authority that the command gate consults. Pure logic: no GTK, no file access.

pkg_check_modules(VX_POLICY_SODIUM REQUIRED IMPORTED_TARGET libsodium)

add_library(vx_config_policy STATIC
  ${CMAKE_CURRENT_LIST_DIR}/policy/glob.cpp
  ${CMAKE_CURRENT_LIST_DIR}/policy/url_pattern.cpp
  ${CMAKE_CURRENT_LIST_DIR}/policy/security.cpp
  ${CMAKE_CURRENT_LIST_DIR}/policy/csp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/policy/asset_protocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/policy/manifest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/policy/grants.cpp
  ${CMAKE_CURRENT_LIST_DIR}/policy/access.cpp)
target_include_directories(vx_config_policy PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vx_config_policy PUBLIC vx_base vx_json vx_build_settings
                                       PRIVATE PkgConfig::VX_POLICY_SODIUM)
