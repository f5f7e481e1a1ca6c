# Run at install time, when the prefix is known: writes ixo-host.pc with
# that prefix, absolute and normalised, so pkg-config gives plain paths
# (-I/usr/include, which it drops as the system's own). Under /usr it goes
# to Debian's multiarch folder, so that a cross build never takes it for its
# own; under any other prefix, to lib/pkgconfig. A tree unpacked elsewhere
# (dpkg -x) is reached with PKG_CONFIG_SYSROOT_DIR, as any package's is.
# Expects IXO_PC_TEMPLATE, IXO_PC_OUT, IXO_PC_MULTIARCH_LIBDIR, IXO_PC_INCLUDEDIR,
# IXO_PC_HOSTDIR and IXO_PC_VERSION.
get_filename_component(IXO_PC_PREFIX "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
string(REGEX REPLACE "(.)/+$" "\\1" IXO_PC_PREFIX "${IXO_PC_PREFIX}")
set(ixo_pc_libdir lib)
if(IXO_PC_PREFIX STREQUAL "/usr")
  set(ixo_pc_libdir ${IXO_PC_MULTIARCH_LIBDIR})
endif()
configure_file("${IXO_PC_TEMPLATE}" "${IXO_PC_OUT}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${ixo_pc_libdir}/pkgconfig" TYPE FILE FILES "${IXO_PC_OUT}")
