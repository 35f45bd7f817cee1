# Build settings: compiled in, never read at run time. Validated here so that a bad value fails
# the configure step instead of the program.
set(VX_HOSTED_ORIGIN "https://studio.vexa.invalid" CACHE STRING
    "Origin of the hosted studio: scheme, host and port, no path")
option(VX_ALLOW_HTTP_ORIGIN "Test builds only: also accept an http://127.0.0.1:PORT origin" OFF)
set(VX_UPDATE_ENDPOINT "https://updates.vexa.invalid/updates/latest.json" CACHE STRING
    "Address of the release manifest")
set(VX_UPDATER_PUBKEY "" CACHE STRING
    "Base64 minisign public key (152 characters); empty disables self-update")
set(VX_H264_ENCODER "libx264" CACHE STRING "FFmpeg H.264 encoder: libx264 or libopenh264")
set_property(CACHE VX_H264_ENCODER PROPERTY STRINGS libx264 libopenh264)

if(VX_HOSTED_ORIGIN MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?$")
elseif(VX_ALLOW_HTTP_ORIGIN AND VX_HOSTED_ORIGIN MATCHES "^http://127\\.0\\.0\\.1:[0-9]+$")
else()
  message(FATAL_ERROR "VX_HOSTED_ORIGIN must be https://HOST[:PORT] with no path "
                      "(http://127.0.0.1:PORT only with VX_ALLOW_HTTP_ORIGIN=ON): '${VX_HOSTED_ORIGIN}'")
endif()
if(NOT VX_UPDATE_ENDPOINT MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?/")
  if(NOT (VX_ALLOW_HTTP_ORIGIN AND VX_UPDATE_ENDPOINT MATCHES "^https?://127\\.0\\.0\\.1:[0-9]+/"))
    message(FATAL_ERROR "VX_UPDATE_ENDPOINT must be an https address: '${VX_UPDATE_ENDPOINT}'")
  endif()
endif()
string(LENGTH "${VX_UPDATER_PUBKEY}" _vx_pubkey_len)
if(NOT _vx_pubkey_len EQUAL 0)
  if(NOT _vx_pubkey_len EQUAL 152 OR NOT VX_UPDATER_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$")
    message(FATAL_ERROR "VX_UPDATER_PUBKEY must be the 152-character base64 minisign public key")
  endif()
endif()
if(NOT VX_H264_ENCODER MATCHES "^(libx264|libopenh264)$")
  message(FATAL_ERROR "VX_H264_ENCODER must be libx264 or libopenh264")
endif()
if(VX_ALLOW_HTTP_ORIGIN)
  set(VX_ALLOW_HTTP_ORIGIN_VALUE true)
else()
  set(VX_ALLOW_HTTP_ORIGIN_VALUE false)
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.hpp.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.hpp @ONLY)
