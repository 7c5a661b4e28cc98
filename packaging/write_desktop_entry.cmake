# Run by `cmake --install`: the desktop entry names the executable by its
# installed path, and the prefix is known only now (--prefix may change it).
# Written straight to its destination: two installs to different prefixes
# share no file of the build tree.
#   MV_ENTRY_TEMPLATE, MV_ENTRY_NAME, MV_ENTRY_DIR (relative), MV_EXEC_NAME
set(exec "${CMAKE_INSTALL_PREFIX}/bin/${MV_EXEC_NAME}")
if(exec MATCHES "[\n\r]")
  message(FATAL_ERROR "The install prefix holds a line break: ${CMAKE_INSTALL_PREFIX}")
endif()
# A path with other characters is quoted as the desktop entry format asks:
# ", `, $ and \ escaped inside the quotes, then \ escaped again as in any value.
if(NOT exec MATCHES "^[A-Za-z0-9/._+-]+$")
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" exec "${exec}")
  set(exec "\"${exec}\"")
  string(REPLACE "\\" "\\\\" exec "${exec}")
endif()
string(REPLACE "%" "%%" MV_EXEC "${exec}")
set(entry "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${MV_ENTRY_DIR}/${MV_ENTRY_NAME}")
message(STATUS "Installing: ${entry}")
configure_file("${MV_ENTRY_TEMPLATE}" "${entry}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
