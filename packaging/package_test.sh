#!/usr/bin/env bash
# The Debian packages built by CPack from this build (no rebuild): the
# server package holds the programs, the units, the user file and the
# schema; it depends on the libraries dpkg-shlibdeps found (the MariaDB
# client among them) and on no Qt, recommends mariadb-server, and its
# maintainer scripts parse. Extracted into a temporary root, its programs
# run and print the version; its unit names the installed program. The
# desktop package holds Tillerdesk and depends on Qt Widgets. Skipped
# (exit 77) without cpack, dpkg-deb or dpkg-shlibdeps.
#   package_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$tool is not installed: skipped"
    exit 77
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  exit 1
fi

failed=0
fail() { echo "FAIL $*"; failed=1; }

server=$(ls "$work"/out/quillon_"$version"_*.deb 2>/dev/null || true)
[[ -f "$server" ]] || { echo "FAIL no quillon_${version}_*.deb in: $(ls "$work/out")"; exit 1; }

dpkg-deb -c "$server" | awk '{print $6}' >"$work/contents"
for path in ./usr/bin/Quillon ./usr/bin/quillon-cloud ./usr/bin/quillon-render \
            ./usr/lib/systemd/system/quillon.service ./usr/lib/systemd/system/quillon-cloud.service \
            ./usr/lib/sysusers.d/quillon.conf ./usr/share/quillon/schema/site.sql \
            ./usr/share/quillon/schema/cloud.sql ./usr/share/quillon/templates/content.html \
            ./usr/share/quillon/static/quillon.css ./usr/share/doc/quillon/README.md \
            ./usr/share/doc/quillon/docs/operating.md ./etc/logrotate.d/quillon; do
  grep -qx -- "$path" "$work/contents" || fail "quillon lacks $path"
done
grep -q 'Tillerdesk$' "$work/contents" && fail "quillon holds the desktop manager"

depends=$(dpkg-deb -f "$server" Depends)
for lib in libc6 libmariadb3 libcurl4 libssl3; do
  [[ "$depends" == *"$lib "* || "$depends" == *"$lib," || "$depends" == *"$lib" ]] || fail "Depends lacks $lib: $depends"
done
[[ "$depends" == *libqt6* ]] && fail "quillon depends on Qt: $depends"
[[ "$(dpkg-deb -f "$server" Recommends)" == *mariadb-server* ]] || fail "quillon does not recommend mariadb-server"

dpkg-deb -e "$server" "$work/control"
for script in postinst prerm postrm; do
  [[ -x "$work/control/$script" ]] || fail "no executable $script"
  sh -n "$work/control/$script" || fail "$script does not parse"
done

dpkg-deb -x "$server" "$work/root"
[[ "$("$work/root/usr/bin/Quillon" --version)" == "Quillon $version" ]] || fail "Quillon --version"
[[ "$("$work/root/usr/bin/quillon-cloud" --version)" == "quillon-cloud $version" ]] || fail "quillon-cloud --version"
grep -qx 'ExecStart=/usr/bin/Quillon' "$work/root/usr/lib/systemd/system/quillon.service" ||
  fail "quillon.service does not start /usr/bin/Quillon"
grep -qx 'ExecStart=/usr/bin/quillon-cloud' "$work/root/usr/lib/systemd/system/quillon-cloud.service" ||
  fail "quillon-cloud.service does not start /usr/bin/quillon-cloud"

desktop=$(ls "$work"/out/tillerdesk_"$version"_*.deb 2>/dev/null || true)
if [[ -f "$desktop" ]]; then
  dpkg-deb -c "$desktop" | awk '{print $6}' | grep -qx './usr/bin/Tillerdesk' || fail "tillerdesk lacks Tillerdesk"
  [[ "$(dpkg-deb -f "$desktop" Depends)" == *libqt6widgets6* ]] || fail "tillerdesk does not depend on Qt Widgets"
fi

((failed == 0)) && echo "packages: $(cd "$work/out" && ls ./*.deb | tr '\n' ' ')checked"
exit "$failed"
