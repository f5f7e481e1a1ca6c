# ixo_add_module(target DIR sources...): an application module built as
# DIR/libapp.so, the name the host needs, against the public header only.
function(ixo_add_module target dir)
  add_library(${target} SHARED ${ARGN})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME app
    LIBRARY_OUTPUT_DIRECTORY ${dir})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/include)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  target_link_options(${target} PRIVATE -Wl,-z,now)
endfunction()
