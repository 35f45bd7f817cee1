# Writes a C++ source that defines each input file's text as a std::string_view constant.
#   cmake -DOUTPUT=<file.cpp> -DHEADER=<header to include> -DNAMESPACE=<ns>
#         -DINPUTS=<name>=<path>|... -P embed_text.cmake
file(WRITE ${OUTPUT} "// Generated from the page scripts; do not edit.\n#include \"${HEADER}\"\n\nnamespace ${NAMESPACE} {\n")
string(REPLACE "|" ";" inputs "${INPUTS}")
foreach(pair IN LISTS inputs)
  string(FIND "${pair}" "=" eq)
  string(SUBSTRING "${pair}" 0 ${eq} name)
  math(EXPR from "${eq} + 1")
  string(SUBSTRING "${pair}" ${from} -1 path)
  file(READ "${path}" text)
  string(FIND "${text}" ")vxjs\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${path} contains the raw-string delimiter )vxjs\"")
  endif()
  file(APPEND ${OUTPUT} "\nconst std::string_view ${name} = R\"vxjs(${text})vxjs\";\n")
endforeach()
file(APPEND ${OUTPUT} "\n}  // namespace ${NAMESPACE}\n")
