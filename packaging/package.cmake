# `make package`: one Debian package per part a user may want alone, each
# with its own dependencies, and a -dbgsym .ddeb beside each that holds
# binaries with their debug information:
#   ixo-host            the host, its C header, the pkg-config and CMake files
#   ixo-bench           the runner (SQLite, fmt, libelf), with its manual
#                       and completions
#   ixo-bench-postgres  the runner's PostgreSQL plugin (libpq)
#   ixo-bench-serve     the results server plugin, its systemd unit and
#                       environment file (cpp-httplib)
# Each install rule names its component (IXO_COMPONENT_* in the top
# CMakeLists.txt). Included last, once every install rule exists.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ixo-host)
set(CPACK_PACKAGE_VENDOR "ixo-host developers")
# The project has no mail address or web site of its own yet (README and
# docs/ name none). The contact is a no-reply address under .invalid, the
# top-level domain reserved (RFC 2606) for names that must never resolve:
# it names the maintainers without sending mail to anyone's real host, and
# lintian accepts it; the copyright file and the changelog name it alike.
# The Homepage is a placeholder of the same kind under the project's own
# name, to be replaced by the site once there is one.
set(CPACK_PACKAGE_CONTACT "ixo-host developers <ixo-host@users.noreply.invalid>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://ixo-host.invalid/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
# One source for them all, as their -dbgsym packages say, so lintian
# checks them as one group.
set(CPACK_DEBIAN_PACKAGE_SOURCE ixo-host)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# Dependencies from the installed binaries' needed libraries, through
# dpkg-shlibdeps, each package's of its own binaries; it only warns about
# libapp.so, the module the user supplies, which no package provides.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(ixo_version "${PROJECT_VERSION}")

set(CPACK_DEBIAN_HOST_PACKAGE_NAME ixo-host)
set(CPACK_COMPONENT_HOST_DESCRIPTION [=[host that runs and times ixo benchmark modules
ixo-host loads one application module of the ixo language, a shared
library named libapp.so built by any toolchain, runs its main effect and
serves it memory, console output, integer input and crash reports. It
writes how long the effect took to standard error, read from the monotonic
clock on either side of the module's work and nothing else, and ends every
failure with a report, a stack trace and abort.

The package also holds the C header of the module interface and the CMake
and pkg-config files that build a module against the installed host.]=])
set(CPACK_COMPONENTS_ALL host)

if(TARGET ixo-bench)
  list(APPEND CPACK_COMPONENTS_ALL runner postgres serve)
  set(CPACK_DEBIAN_RUNNER_PACKAGE_NAME ixo-bench)
  # It runs the host as a process, the one of the same version.
  set(CPACK_DEBIAN_RUNNER_PACKAGE_DEPENDS "ixo-host (= ${ixo_version})")
  set(CPACK_DEBIAN_RUNNER_PACKAGE_SUGGESTS "ixo-bench-postgres, ixo-bench-serve")
  set(CPACK_COMPONENT_RUNNER_DESCRIPTION [=[benchmark runner for ixo modules under ixo-host
ixo-bench runs modules under the host many times in interleaved rounds,
checks each run's output, and reports statistics; it compares two builds
of the same programs round by round, by the 20 % trimmed mean of the
rounds' log ratios with a Student-t interval, checks a module's ELF file,
and keeps a history of results in SQLite with a gate for continuous
integration.

A results database on a PostgreSQL server needs ixo-bench-postgres, and
`ixo-bench serve` needs ixo-bench-serve.]=])

  set(CPACK_DEBIAN_POSTGRES_PACKAGE_NAME ixo-bench-postgres)
  set(CPACK_DEBIAN_POSTGRES_PACKAGE_DEPENDS "ixo-bench (= ${ixo_version})")
  set(CPACK_COMPONENT_POSTGRES_DESCRIPTION [=[PostgreSQL results database for ixo-bench
The plugin ixo-bench loads for a results database given as
postgresql://...: it records, reads and judges runs on a PostgreSQL server
as ixo-bench does in an SQLite file, so a team's machines share one
history.]=])

  set(CPACK_DEBIAN_SERVE_PACKAGE_NAME ixo-bench-serve)
  set(CPACK_DEBIAN_SERVE_PACKAGE_DEPENDS "ixo-bench (= ${ixo_version})")
  set(CPACK_DEBIAN_SERVE_PACKAGE_SUGGESTS "ixo-bench-postgres")
  # The server's environment file is the administrator's once installed.
  set(CPACK_DEBIAN_SERVE_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/conffiles)
  set(CPACK_COMPONENT_SERVE_DESCRIPTION [=[read-only web pages of an ixo-bench results database
The plugin `ixo-bench serve` loads: the labels of every machine, compares
judged as the gate judges, each benchmark's history and each session, as
web pages and JSON, from an SQLite or PostgreSQL results database. A
systemd unit runs it as a daemon, installed disabled.]=])
endif()

# The packages' times from the sources (source_date.cmake), then the
# binaries stripped, their debug information going into each package's
# -dbgsym package, by the project's own step (debug_split.cmake says why).
set(CPACK_IXO_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/source_date.cmake ${CMAKE_CURRENT_LIST_DIR}/debug_split.cmake)
include(CPack)
