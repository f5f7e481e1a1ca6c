# `make package`: ixo-host_<version>_amd64.deb of everything installed, by the
# top folder and by the subfolders (the runner, where it is built), and
# ixo-host-dbgsym_<version>_amd64.ddeb beside it with the debug information
# of its binaries. Included last, once every install rule exists.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ixo-host)
set(CPACK_PACKAGE_VENDOR "ixo-host developers")
# The project has no mail address or web site of its own yet: a no-reply
# address under the reserved .invalid domain names the maintainers without
# sending mail to anyone's real host, and the package has no Homepage field.
set(CPACK_PACKAGE_CONTACT "ixo-host developers <ixo-host@users.noreply.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "host that runs and times ixo benchmark modules")
set(CPACK_PACKAGE_DESCRIPTION [=[
ixo-host loads one application module of the ixo language, a shared
library named libapp.so built by any toolchain, runs its main effect and
serves it memory, console output, integer input and crash reports. It
writes how long the effect took to standard error, read from the monotonic
clock on either side of the module's work and nothing else, and ends every
failure with a report, a stack trace and abort.

ixo-bench runs modules under the host many times in interleaved rounds,
checks each run's output, and reports statistics; it compares two builds
of the same programs round by round, by the 20 % trimmed mean of the
rounds' log ratios with a Student-t interval, checks a module's ELF file,
and keeps a history of results in SQLite or PostgreSQL with a gate for
continuous integration.

The package also holds the C header of the module interface and the CMake
and pkg-config files that build a module against the installed host.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# Dependencies from the installed binaries' needed libraries, through
# dpkg-shlibdeps; it only warns about libapp.so, the module the user
# supplies, which no package provides.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The server's environment file is the administrator's once installed.
if(TARGET ixo-bench)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/conffiles)
endif()
# The packages' times from the sources (source_date.cmake), then the
# binaries stripped, their debug information going into the -dbgsym
# package, by the project's own step (debug_split.cmake says why).
set(CPACK_IXO_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/source_date.cmake ${CMAKE_CURRENT_LIST_DIR}/debug_split.cmake)
include(CPack)
