# Two suites of the samples, so `ixo-bench run build/suite/*` and
# `ixo-bench compare build/suite build/suite-clang` work right after the
# build: build/suite/NAME/ holds the gcc-built module of apps/, build/
# suite-clang/NAME/ the same source built by clang, each with the sample's
# input.txt and the expected.txt committed beside this file (the known
# answers, so a miscompiled module fails instead of setting the reference).
# Every sample is apps/NAME/NAME.c with its target app_NAME.
file(GLOB ixo_sample_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/apps/*/*.c)
set(IXO_SUITE_FILES)
foreach(source IN LISTS ixo_sample_sources)
  get_filename_component(name ${source} NAME_WE)
  if(NOT TARGET app_${name})
    continue()
  endif()
  set(input ${CMAKE_SOURCE_DIR}/apps/input/${name}.txt)
  set(expected ${CMAKE_CURRENT_SOURCE_DIR}/expected/${name}.txt)
  foreach(suite suite suite-clang)
    set(dir ${CMAKE_BINARY_DIR}/${suite}/${name})
    add_custom_command(
      OUTPUT ${dir}/input.txt ${dir}/expected.txt
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${CMAKE_COMMAND} -E copy ${input} ${dir}/input.txt
      COMMAND ${CMAKE_COMMAND} -E copy ${expected} ${dir}/expected.txt
      DEPENDS ${input} ${expected}
      VERBATIM)
    list(APPEND IXO_SUITE_FILES ${dir}/input.txt ${dir}/expected.txt)
  endforeach()
  set(gcc_dir ${CMAKE_BINARY_DIR}/suite/${name})
  add_custom_command(
    OUTPUT ${gcc_dir}/libapp.so
    COMMAND ${CMAKE_COMMAND} -E make_directory ${gcc_dir}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:app_${name}> ${gcc_dir}/libapp.so
    DEPENDS app_${name}
    VERBATIM)
  list(APPEND IXO_SUITE_FILES ${gcc_dir}/libapp.so)
  ixo_add_clang_module(suite_clang_${name} ${CMAKE_BINARY_DIR}/suite-clang/${name}
                       ${source})
endforeach()
add_custom_target(ixo_bench_suites ALL DEPENDS ${IXO_SUITE_FILES})
