# The FFmpeg sidecar: Debian's ffmpeg placed beside the program as ${CMAKE_BINARY_DIR}/ffmpeg.
# The program starts it from its own folder only, never from PATH.
find_program(VX_FFMPEG_EXECUTABLE ffmpeg PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT VX_FFMPEG_EXECUTABLE)
  message(FATAL_ERROR "ffmpeg not found in /usr/bin: run scripts/bootstrap (Debian package ffmpeg)")
endif()

set(VX_SIDECAR_FFMPEG ${CMAKE_BINARY_DIR}/ffmpeg)
# A copy, not a link: the folder can be packaged or moved as it is.
add_custom_command(
  OUTPUT ${VX_SIDECAR_FFMPEG}
  COMMAND ${CMAKE_COMMAND} -E copy ${VX_FFMPEG_EXECUTABLE} ${VX_SIDECAR_FFMPEG}
  DEPENDS ${VX_FFMPEG_EXECUTABLE}
  COMMENT "Placing the FFmpeg sidecar beside the program"
  VERBATIM)
add_custom_target(vx_sidecar ALL DEPENDS ${VX_SIDECAR_FFMPEG})
