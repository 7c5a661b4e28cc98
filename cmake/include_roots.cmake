# A library's headers are found through an include folder of its own in the
# build tree that holds only links named as the code spells them ("http" ->
# src/http, "config/fixed_addresses.h" -> config/fixed_addresses.h). Given
# PUBLIC, the folder reaches exactly the libraries that link this one, so an
# include that the link graph does not allow fails to compile; the spelling
# in the code stays as it is, and a file added to a linked folder needs no edit.
function(mv_expose target scope path)
  cmake_parse_arguments(ARG "" "AS" "" ${ARGN})
  if(NOT ARG_AS)
    get_filename_component(ARG_AS ${path} NAME)
  endif()
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  # Made anew at each configure: a link left from an earlier layout could
  # otherwise stand where a folder goes, and a link made through it would
  # land in the source tree.
  get_property(made GLOBAL PROPERTY MV_INCLUDE_ROOTS)
  if(NOT root IN_LIST made)
    file(REMOVE_RECURSE ${root})
    set_property(GLOBAL APPEND PROPERTY MV_INCLUDE_ROOTS ${root})
    target_include_directories(${target} ${scope} ${root})
  endif()
  get_filename_component(parent ${root}/${ARG_AS} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${path} ${root}/${ARG_AS} SYMBOLIC)
endfunction()
