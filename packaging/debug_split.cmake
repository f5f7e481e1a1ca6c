# Run by CPack on the staged files before it makes the packages: moves each
# binary's debug information into the -dbgsym package of the package that
# holds it (ixo-host-dbgsym_<version>_<arch>.ddeb, ixo-bench-dbgsym_...),
# under /usr/lib/debug/.build-id/, where the trace reader and gdb look for a
# binary's debug file by its build-id, and strips the binary. The host keeps
# a compressed table of its function names in .gnu_debugdata, so a trace
# without the debug package still names every function and finds where the
# report's own frames end. CPack's own debug split cannot be used: it takes
# the debug file from the binary as staged, and a debug file that carries
# .gnu_debugdata itself crashes libbacktrace's reader.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "debug split: ${ARGN}: ${error}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

# The defined function names of a binary's symbol table that its dynamic
# table lacks.
function(local_functions binary out)
  set(lists)
  foreach(table IN ITEMS symtab dynamic)
    set(options)
    if(table STREQUAL dynamic)
      set(options -D)
    endif()
    run(nm ${options} --format=posix --defined-only "${binary}")
    string(REGEX MATCHALL "[^\n]+" lines "${output}")
    set(${table})
    foreach(line IN LISTS lines)
      if(line MATCHES "^([^ ]+) [TtWw] ")
        list(APPEND ${table} "${CMAKE_MATCH_1}")
      endif()
    endforeach()
  endforeach()
  if(dynamic)
    list(REMOVE_ITEM symtab ${dynamic})
  endif()
  list(REMOVE_DUPLICATES symtab)
  list(SORT symtab)
  set(${out} "${symtab}" PARENT_SCOPE)
endfunction()

# The symbol table alone, in an ELF file of its own, compressed with xz as
# the readers of .gnu_debugdata (libbacktrace, gdb) expect.
function(add_function_names binary debug_file names)
  list(JOIN names "\n" keep)
  file(WRITE "${work}/keep" "${keep}\n")
  run(objcopy --strip-all --remove-section=.gdb_index --remove-section=.comment
    "--keep-symbols=${work}/keep" "${debug_file}" "${work}/names")
  run(xz --format=xz --check=crc64 -9 --force "${work}/names")
  run(objcopy "--add-section=.gnu_debugdata=${work}/names.xz" "${binary}")
endfunction()

# The binaries staged under `prefix` stripped, their debug files packed
# into PACKAGE-dbgsym.
function(split_package prefix package)
  set(work "${CPACK_TEMPORARY_DIRECTORY}/../debug-split/${package}")
  set(root "${work}/root")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${root}/DEBIAN")
  set(build_ids)
  file(GLOB binaries LIST_DIRECTORIES false "${prefix}/bin/*" "${prefix}/lib/ixo-host/*"
    "${prefix}/lib/ixo-host/plugins/*")
  foreach(binary IN LISTS binaries)
    run(readelf -n "${binary}")
    if(NOT output MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
      message(FATAL_ERROR "debug split: ${binary} has no build-id")
    endif()
    list(APPEND build_ids "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
    set(debug_file "${root}/usr/lib/debug/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug")
    get_filename_component(debug_dir "${debug_file}" DIRECTORY)
    file(MAKE_DIRECTORY "${debug_dir}")
    set(host OFF)
    if(binary STREQUAL "${prefix}/lib/ixo-host/ixo-host")
      set(host ON)
      local_functions("${binary}" names)
    endif()
    run(objcopy --only-keep-debug --compress-debug-sections=zlib "${binary}" "${debug_file}")
    file(CHMOD "${debug_file}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    run(objcopy --strip-all --remove-section=.comment "${binary}")
    if(host)
      add_function_names("${binary}" "${debug_file}" "${names}")
    endif()
    run(objcopy "--add-gnu-debuglink=${debug_file}" "${binary}")
  endforeach()

  # Its documentation is the main package's, on which it depends exactly, as
  # in Debian's own debug packages, whose control file this one follows.
  file(MAKE_DIRECTORY "${root}/usr/share/doc")
  file(CREATE_LINK "${package}" "${root}/usr/share/doc/${package}-dbgsym" SYMBOLIC)
  run(dpkg --print-architecture)
  string(STRIP "${output}" architecture)
  file(GLOB_RECURSE debug_files RELATIVE "${root}" "${root}/usr/lib/*")
  set(kib 0)
  set(sums "")
  foreach(file IN LISTS debug_files)
    file(SIZE "${root}/${file}" size)
    math(EXPR kib "${kib} + (${size} + 1023) / 1024")
    file(MD5 "${root}/${file}" md5)
    string(APPEND sums "${md5}  ${file}\n")
  endforeach()
  list(JOIN build_ids " " build_id_list)
  set(version "${CPACK_PACKAGE_VERSION}")
  file(WRITE "${root}/DEBIAN/control" "Package: ${package}-dbgsym
Source: ${CPACK_PACKAGE_NAME}
Version: ${version}
Auto-Built-Package: debug-symbols
Architecture: ${architecture}
Maintainer: ${CPACK_PACKAGE_CONTACT}
Installed-Size: ${kib}
Depends: ${package} (= ${version})
Section: debug
Priority: optional
Description: debug symbols for ${package}
Build-Ids: ${build_id_list}
")
  file(WRITE "${root}/DEBIAN/md5sums" "${sums}")
  run(dpkg-deb --root-owner-group -Zxz --build "${root}"
    "${CPACK_PACKAGE_DIRECTORY}/${package}-dbgsym_${version}_${architecture}.ddeb")
  message(STATUS "debug split: ${CPACK_PACKAGE_DIRECTORY}/${package}-dbgsym_${version}_${architecture}.ddeb")
endfunction()

# Each component is staged in a folder of its own, under its package's name.
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER "${component}" upper)
  split_package("${CPACK_TEMPORARY_DIRECTORY}/${component}${CPACK_PACKAGING_INSTALL_PREFIX}"
    "${CPACK_DEBIAN_${upper}_PACKAGE_NAME}")
endforeach()
