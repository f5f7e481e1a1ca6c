#!/usr/bin/env bash
# The ixo-host launcher's own options, answered with no module and no host
# anywhere: each row is the arguments, the exit status, and a pattern that
# standard output, then standard error, must match whole (grep -Ex).
#   tests/process/launcher_test.sh LAUNCHER VERSION
set -uo pipefail
launcher=$1
version=$2
usage='Usage: LD_LIBRARY_PATH=MODULE_DIR ixo-host < INPUT'
failed=0
errors=$(mktemp)

# arguments | status | stdout's first line | stderr
cases=(
  "-h|0|$usage|"
  "--help|0|$usage|"
  "-V|0|ixo-host $version|"
  "--version|0|ixo-host $version|"
  "--help --version|0|$usage|"
  "-V --bogus|0|ixo-host $version|"
  "--bogus|2||ixo-host: unknown option --bogus \\(ixo-host --help lists the options\\)"
  "-x --help|2||ixo-host: unknown option -x \\(ixo-host --help lists the options\\)"
  "-|2||ixo-host: unknown option - \\(ixo-host --help lists the options\\)"
)

for row in "${cases[@]}"; do
  IFS='|' read -r arguments status out err <<<"$row"
  read -ra words <<<"$arguments"
  got_out=$(env -u LD_LIBRARY_PATH "$launcher" "${words[@]}" 2>"$errors")
  got_status=$?
  got_err=$(cat "$errors")
  first_out=$(head -n 1 <<<"$got_out")
  if [ "$got_status" != "$status" ] || ! grep -Eqx -- "$out" <<<"$first_out" ||
     ! grep -Eqx -- "$err" <<<"$got_err"; then
    echo "ixo-host $arguments: exit $got_status (wanted $status)" >&2
    echo "  stdout: $got_out" >&2
    echo "  stderr: $got_err" >&2
    failed=1
  fi
done
rm -f "$errors"

# Help lists both spellings of each option it answers.
help=$("$launcher" --help)
for option in '-h, --help' '-V, --version'; do
  grep -qF -- "$option" <<<"$help" || { echo "--help does not list $option" >&2; failed=1; }
done
exit $failed
