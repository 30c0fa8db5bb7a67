#!/usr/bin/env bash
# The systemd units as installed: `systemd-analyze verify` accepts both
# without a single remark (offline, against the programs installed into a
# temporary root), and their hardening keeps systemd's exposure level at
# "OK" (3.0 or below). Skipped (exit 77) where systemd-analyze is missing.
#   units_test.sh BUILD_DIR
set -euo pipefail
build=$1
if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "systemd-analyze is not installed: skipped"
  exit 77
fi
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
cmake --install "$build" --prefix "$root/usr" --component quillon >/dev/null

failed=0
for unit in quillon.service quillon-cloud.service; do
  file="$root/usr/lib/systemd/system/$unit"
  if ! remarks=$(systemd-analyze verify "$file" 2>&1) || [[ -n "$remarks" ]]; then
    echo "FAIL $unit: systemd-analyze verify:"
    echo "$remarks"
    failed=1
  fi
  if ! systemd-analyze security --offline=true --threshold=30 "$file" >"$root/security.txt" 2>&1; then
    echo "FAIL $unit: exposure above 3.0:"
    tail -n 3 "$root/security.txt"
    failed=1
  fi
done
# What the package's maintainer script relies on: the user file and a
# reload that is a signal, not a restart.
grep -qx 'u quillon - "Quillon site group" /var/lib/quillon' "$root/usr/lib/sysusers.d/quillon.conf" ||
  { echo "FAIL sysusers.d/quillon.conf"; failed=1; }
grep -qx 'ExecReload=/bin/kill -HUP $MAINPID' "$root/usr/lib/systemd/system/quillon.service" ||
  { echo "FAIL quillon.service: ExecReload"; failed=1; }
((failed == 0)) && echo "units: verified"
exit "$failed"
