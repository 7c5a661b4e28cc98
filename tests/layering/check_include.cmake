# Preprocesses `#include "HEADER"` with the include folders INCLUDES
# ("|"-separated); FOUND says whether the header must be found. A refused
# header must be found with PROGRAM_INCLUDES, and missing for the right reason.
file(WRITE ${PROBE} "#include \"${HEADER}\"\n")

function(preprocess includes out_rc out_err)
  string(REPLACE "|" ";" includes "${includes}")
  list(TRANSFORM includes PREPEND -I)
  execute_process(COMMAND ${COMPILER} -std=c++20 -x c++ -E ${includes} ${PROBE}
                  OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE rc)
  set(${out_rc} ${rc} PARENT_SCOPE)
  set(${out_err} "${err}" PARENT_SCOPE)
endfunction()

preprocess("${INCLUDES}" rc err)
if(FOUND)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${HEADER} should be found, but:\n${err}")
  endif()
  return()
endif()
if(rc EQUAL 0)
  message(FATAL_ERROR "${HEADER} should not be found from here, but it is")
endif()
string(REGEX REPLACE "([.+])" "\\\\\\1" header_pattern "${HEADER}")
if(NOT err MATCHES "${header_pattern}'?:? (No such file or directory|file not found)")
  message(FATAL_ERROR "${HEADER} failed for another reason than not being found:\n${err}")
endif()
preprocess("${PROGRAM_INCLUDES}" rc err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${HEADER} is not found by the program either; is the case stale?\n${err}")
endif()
