# Throwaway material for the update tests, made once per build folder at configure time: two
# minisign key pairs without passwords (the trusted one and a stranger), and a certificate
# authority with a server certificate for 127.0.0.1. Nothing here is ever committed.
#   VX_UPDATE_KEYS_DIR       the folder
#   VX_UPDATE_TEST_PUBKEY    base64 of the trusted key's .pub file (the VX_UPDATER_PUBKEY form)
find_program(VX_MINISIGN minisign REQUIRED)
find_program(VX_OPENSSL openssl REQUIRED)
find_program(VX_PYTHON3 python3 REQUIRED)

set(VX_UPDATE_KEYS_DIR ${CMAKE_BINARY_DIR}/update-test-keys)
file(MAKE_DIRECTORY ${VX_UPDATE_KEYS_DIR})

foreach(name trusted stranger)
  if(NOT EXISTS ${VX_UPDATE_KEYS_DIR}/${name}.key)
    execute_process(
      COMMAND ${VX_MINISIGN} -G -W -f -p ${VX_UPDATE_KEYS_DIR}/${name}.pub
              -s ${VX_UPDATE_KEYS_DIR}/${name}.key
      OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()

if(NOT EXISTS ${VX_UPDATE_KEYS_DIR}/server.crt)
  set(_d ${VX_UPDATE_KEYS_DIR})
  file(WRITE ${_d}/server.ext "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")
  execute_process(
    COMMAND ${VX_OPENSSL} req -x509 -newkey rsa:2048 -nodes -days 3650 -subj /CN=vx-test-ca
            -keyout ${_d}/ca.key -out ${_d}/ca.crt
    COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET ERROR_QUIET)
  execute_process(
    COMMAND ${VX_OPENSSL} req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1
            -keyout ${_d}/server.key -out ${_d}/server.csr
    COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET ERROR_QUIET)
  execute_process(
    COMMAND ${VX_OPENSSL} x509 -req -in ${_d}/server.csr -CA ${_d}/ca.crt -CAkey ${_d}/ca.key
            -CAcreateserial -days 3650 -extfile ${_d}/server.ext -out ${_d}/server.crt
    COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET ERROR_QUIET)
endif()

execute_process(
  COMMAND ${VX_PYTHON3} -c
          "import base64,sys; print(base64.b64encode(open(sys.argv[1],'rb').read()).decode())"
          ${VX_UPDATE_KEYS_DIR}/trusted.pub
  OUTPUT_VARIABLE VX_UPDATE_TEST_PUBKEY OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
