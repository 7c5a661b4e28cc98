# Writes OUT, a C++ file holding the PEM bundle IN as constant data.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" len)
if(len EQUAL 0)
  message(FATAL_ERROR "certificate bundle ${IN} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUT}" "// Generated from ${IN}; do not edit.\n#include \"lib/trust_store.h\"\n\nnamespace mv {\nnamespace {\nconstexpr char kRoots[] = {${bytes}};\n}  // namespace\n\nstd::string_view mozilla_roots_pem() { return {kRoots, sizeof kRoots}; }\n\n}  // namespace mv\n")
