# Shell layers. Each layer's headers are reached through a directory of its
# own in the build tree that holds only a link to the layer's folder. A
# target sees the folders of the layers it links and no others, so an
# include that reaches up a layer does not compile.
#   fernlake_layer_includes(<target> <INTERFACE|PUBLIC> <folder>)
function(fernlake_layer_includes target scope folder)
  cmake_path(GET folder FILENAME name)
  set(root "${CMAKE_BINARY_DIR}/layers/${name}")
  file(MAKE_DIRECTORY "${root}")
  file(CREATE_LINK "${folder}" "${root}/${name}" SYMBOLIC)
  target_include_directories(${target} ${scope} "${root}")
endfunction()
