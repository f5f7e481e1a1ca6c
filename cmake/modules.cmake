# ixo_add_module_at(target DIR sources...): an application module built as
# DIR/libapp.so, the name the host needs, against the public header only;
# named apart from the installed package's ixo_add_module(NAME SOURCES...),
# which picks the folder itself.
function(ixo_add_module_at target dir)
  add_library(${target} SHARED ${ARGN})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME app
    LIBRARY_OUTPUT_DIRECTORY ${dir})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/include)
  target_compile_options(${target} PRIVATE ${IXO_WARNINGS})
  target_link_options(${target} PRIVATE -Wl,-z,now)
endfunction()

# ixo_add_clang_module(target DIR source): the same, compiled and linked by
# clang instead, to show the interface holds for a second toolchain.
find_program(IXO_CLANG clang)
function(ixo_add_clang_module target dir source)
  add_custom_command(
    OUTPUT ${dir}/libapp.so
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${IXO_CLANG} -std=c11 -O2 -g -fPIC -shared ${IXO_WARNINGS} ${IXO_PATH_MAPS}
            -I${CMAKE_SOURCE_DIR}/include -Wl,-soname,libapp.so -Wl,-z,now
            -MD -MF ${dir}/libapp.d -o ${dir}/libapp.so ${source}
    DEPENDS ${source}
    DEPFILE ${dir}/libapp.d
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${dir}/libapp.so)
endfunction()
