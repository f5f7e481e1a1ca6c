# Two suites of the samples, so `ixo-bench run build/suite/*` and
# `ixo-bench compare build/suite build/suite-clang` work right after the
# build: build/suite/NAME/ holds the gcc-built module of apps/, build/
# suite-clang/NAME/ the same source built by clang, each with the sample's
# input.txt and the expected.txt committed beside this file (the known
# answers, so a miscompiled module fails instead of setting the reference),
# or with its inputs of several sizes.
# Every sample is apps/NAME/NAME.c with its target app_NAME.
file(GLOB ixo_sample_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/apps/*/*.c)
set(IXO_SUITE_FILES)
foreach(source IN LISTS ixo_sample_sources)
  get_filename_component(name ${source} NAME_WE)
  if(NOT TARGET app_${name})
    continue()
  endif()
  # A sample with a folder of inputs, apps/input/NAME/SIZE.txt, is one
  # benchmark per size: NAME/inputs/SIZE.txt with its answer in
  # NAME/expected/SIZE.txt (from expected/NAME/SIZE.txt here).
  set(sizes_dir ${CMAKE_SOURCE_DIR}/apps/input/${name})
  if(IS_DIRECTORY ${sizes_dir})
    file(GLOB sized_inputs CONFIGURE_DEPENDS ${sizes_dir}/*.txt)
    set(pieces)
    foreach(input IN LISTS sized_inputs)
      get_filename_component(size ${input} NAME)
      list(APPEND pieces "inputs/${size}|${input}"
           "expected/${size}|${CMAKE_CURRENT_SOURCE_DIR}/expected/${name}/${size}")
    endforeach()
  else()
    set(pieces "input.txt|${CMAKE_SOURCE_DIR}/apps/input/${name}.txt"
               "expected.txt|${CMAKE_CURRENT_SOURCE_DIR}/expected/${name}.txt")
  endif()
  foreach(suite suite suite-clang)
    set(dir ${CMAKE_BINARY_DIR}/${suite}/${name})
    foreach(piece IN LISTS pieces)
      string(REPLACE "|" ";" parts ${piece})
      list(GET parts 0 target)
      list(GET parts 1 source_file)
      get_filename_component(target_dir ${dir}/${target} DIRECTORY)
      add_custom_command(
        OUTPUT ${dir}/${target}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${target_dir}
        COMMAND ${CMAKE_COMMAND} -E copy ${source_file} ${dir}/${target}
        DEPENDS ${source_file}
        VERBATIM)
      list(APPEND IXO_SUITE_FILES ${dir}/${target})
    endforeach()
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
# fib built at -O0, -O1 and -O2 in build/opt/LEVEL/fib, with its input and
# answer: the three labels of the README's history example.
foreach(level O0 O1 O2)
  set(dir ${CMAKE_BINARY_DIR}/opt/${level}/fib)
  ixo_add_module_at(opt_fib_${level} ${dir} ${CMAKE_SOURCE_DIR}/apps/fib/fib.c)
  target_compile_options(opt_fib_${level} PRIVATE -${level} -fno-tree-loop-distribute-patterns)
  foreach(piece "input.txt|${CMAKE_SOURCE_DIR}/apps/input/fib.txt"
                "expected.txt|${CMAKE_CURRENT_SOURCE_DIR}/expected/fib.txt")
    string(REPLACE "|" ";" parts ${piece})
    list(GET parts 0 target)
    list(GET parts 1 source_file)
    add_custom_command(OUTPUT ${dir}/${target}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${CMAKE_COMMAND} -E copy ${source_file} ${dir}/${target}
      DEPENDS ${source_file} VERBATIM)
    list(APPEND IXO_SUITE_FILES ${dir}/${target})
  endforeach()
endforeach()
add_custom_target(ixo_bench_suites ALL DEPENDS ${IXO_SUITE_FILES})
