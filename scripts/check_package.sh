#!/usr/bin/env bash
# Builds the release binary and the Debian package corvane-coin in
# build/package, then checks the package: its control data, that its
# dependencies cover every library the binary links, its files and manual
# page, lintian at the pedantic level, its systemd unit and maintainer
# scripts, the deployment examples (nginx in front of the packaged binary,
# the loopback drop-in), that the packaged binary serves when run as the unit
# runs it, and that a plain `cmake --install` puts the same files in place.
# Ends with "N passed, M failed"; exits non-zero when any check failed.
# shellcheck disable=SC2317 # helpers that run through expect look unreachable
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/package"
# shellcheck source=scripts/lib.sh
. "$root/scripts/lib.sh"

"$root/scripts/setup.sh" run
# dpkg-deb and dpkg-shlibdeps, file (used by the package build), binutils
# (a dependency of the package), lintian and man (the checks), iproute2 and
# util-linux (a private network namespace for the trial run).
install_packages dpkg-dev file binutils lintian man-db iproute2 util-linux openssl

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "== release build and package in $build"
expect "configure" cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_TESTS=OFF \
  -DCORVANE_BUILD_BENCHMARKS=OFF -DCORVANE_PACKAGE_BUILD=ON >/dev/null
# The package build turns every warning into an error.
if cmake --build "$build" >"$work/build.log" 2>&1; then
  pass
else
  cat "$work/build.log"
  fail "build, which fails on any warning"
  finish
fi
rm -f "$build"/corvane-coin_*.deb
(cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || cat "$work/cpack.log"
debs=("$build"/corvane-coin_*.deb)
if [ ! -f "${debs[0]}" ] || [ "${#debs[@]}" -ne 1 ]; then
  fail "cpack -G DEB made no single corvane-coin_*.deb"
  finish
fi
pass
deb="${debs[0]}"
echo "package: $deb"

echo "== control data"
field() { dpkg-deb -f "$deb" "$1"; }
depends="$(field Depends)"
# The names of the packages in Depends, one per line, without versions.
depends_names="$(tr ',|' '\n' <<<"$depends" | sed -e 's/(.*)//' -e 's/[[:space:]]//g' -e '/^$/d')"
depends_on() { grep -qx "$1" <<<"$depends_names"; }
expect "Package is corvane-coin" test "$(field Package)" = corvane-coin
expect "Version has a Debian revision (got: $(field Version))" grep -Eq '^[0-9][0-9.]*-[0-9]+$' <<<"$(field Version)"
expect "Architecture is the machine's ($(dpkg --print-architecture))" \
  test "$(field Architecture)" = "$(dpkg --print-architecture)"
expect "Maintainer is a name and an address (got: $(field Maintainer))" \
  grep -Eq '^[^<>]+ <[^<>@ ]+@[^<>@ ]+\.[a-z]+>$' <<<"$(field Maintainer)"
expect "Depends names libssl (got: $depends)" grep -q '^libssl' <<<"$depends_names"
expect "Depends names binutils (got: $depends)" depends_on binutils

echo "== the files of the package"
dpkg-deb -c "$deb" | awk '{print $1, $6}' >"$work/contents"
has_file() { grep -q "^$1 \./$2$" "$work/contents"; }
doc=usr/share/doc/corvane-coin
expect "./usr/bin/corvane_coin is an executable file" has_file '-rwx.*' usr/bin/corvane_coin
for file in usr/share/man/man1/corvane_coin.1.gz $doc/copyright $doc/changelog.Debian.gz $doc/changelog.gz \
  $doc/README.md $doc/docs/api.md $doc/docs/coin-files.md $doc/docs/operations.md $doc/docs/design.md $doc/docs/board.md \
  $doc/docs/openapi.yaml $doc/docs/board-openapi.yaml $doc/docs/board.png $doc/examples/nginx-corvane-coin.conf $doc/examples/nginx-corvane-board.conf \
  $doc/examples/loopback.conf \
  usr/share/lintian/overrides/corvane-coin; do
  expect "./$file is a file of mode 0644" has_file '-rw-r--r--' "$file"
done
unit_path="$(awk '$2 ~ /^\.(\/usr)?\/lib\/systemd\/system\/corvane-coin\.service$/ {print $2}' "$work/contents")"
expect "the systemd unit is under lib/systemd/system" test -n "$unit_path"
# Every file belongs to /usr, to the unit directory or to the documentation.
strays="$(awk '$1 !~ /^d/ && $2 !~ /^\.\/usr\// && $2 !~ /^\.\/lib\/systemd\// {print $2}' "$work/contents")"
expect "no file outside /usr (got: $strays)" test -z "$strays"

root_fs="$work/unpacked"
dpkg-deb -x "$deb" "$root_fs"
packaged="$root_fs/usr/bin/corvane_coin"

echo "== the manual pages"
man --warnings -l "$root_fs/usr/share/man/man1/corvane_coin.1.gz" >"$work/man.txt" 2>"$work/man.warnings" || true
cat "$work/man.warnings"
expect "man --warnings has nothing to say about corvane_coin(1)" test ! -s "$work/man.warnings"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS REQUESTS FILES 'EXIT STATUS' LIMITS 'SEE ALSO'; do
  expect "corvane_coin(1) has the section $section" grep -qx "$section" "$work/man.txt"
done
# man's text of one section: from its heading to the next heading.
man_section() { awk -v name="$1" '/^[A-Z]/ { inside = ($0 == name); next } inside' "$2"; }
# Every path of the service's route table, as corvane_coin(1) must list it.
routes="$(grep -o '{"/[a-z_]*"' "$root/src/routes.cc" | tr -d '{"')"
expect "the route table names nine paths (got: $(echo "$routes" | paste -sd ' '))" test "$(wc -l <<<"$routes")" -eq 9
for route in $routes; do
  expect "corvane_coin(1) lists $route under REQUESTS" \
    grep -Eq "^ +$route(\?| *\$)" <(man_section REQUESTS "$work/man.txt")
done
expect "corvane_coin(1) names the full reference" grep -q 'docs/api.md' <(man_section REQUESTS "$work/man.txt")
expect "the full reference that corvane_coin(1) names is in the package" has_file '-rw-r--r--' $doc/docs/api.md
man -l "$root_fs/usr/share/man/man1/corvane_board.1.gz" >"$work/board-man.txt" 2>/dev/null || true
expect "corvane_coin(1) points to corvane_board(1) under SEE ALSO" \
  grep -q 'corvane_board(1)' <(man_section 'SEE ALSO' "$work/man.txt")
expect "corvane_board(1) points to corvane_coin(1) under SEE ALSO" \
  grep -q 'corvane_coin(1)' <(man_section 'SEE ALSO' "$work/board-man.txt")

echo "== lintian --pedantic -I -E"
# Every tag counts, down to the informational, pedantic and experimental ones
# (-I and -E show them); each override carries its reason.
if lintian --pedantic -I -E --fail-on error,warning,info,pedantic,experimental \
  "$deb" >"$work/lintian.txt" 2>&1; then
  pass
else
  fail "lintian has tags for the package"
fi
grep -v 'running with root privileges' "$work/lintian.txt" || echo "(no tags)"

echo "== dependencies of the packaged binary"
# Each library that the binary needs comes from a package that Depends names.
needed="$(objdump -p "$packaged" | awk '$1 == "NEEDED" {print $2}')"
expect "the binary needs some libraries" test -n "$needed"
for library in $needed; do
  # "lib => path (address)", or "path (address)" for the dynamic loader.
  path="$(ldd "$packaged" | awk -v lib="$library" '
    $1 == lib && $3 ~ /^\// {print $3}
    $1 ~ /^\// && substr($1, length($1) - length(lib) + 1) == lib {print $1}')"
  owner=""
  [ -n "$path" ] && owner="$(dpkg -S "$path" 2>/dev/null || dpkg -S "$(realpath "$path")" 2>/dev/null || true)"
  owner="${owner%%:*}"
  if [ -z "$owner" ]; then
    fail "no installed package holds $library ($path)"
  else
    expect "Depends names $owner, which holds $library" depends_on "$owner"
  fi
done

echo "== the systemd unit"
unit="$root_fs/${unit_path#./}"
exec_start="$(sed -n 's/^ExecStart=//p' "$unit")"
read -r -a command_line <<<"$exec_start"
expect "ExecStart runs the packaged binary (got: $exec_start)" test "${command_line[0]}" = /usr/bin/corvane_coin
state_dir="$(sed -n 's/^StateDirectory=//p' "$unit")"
expect "WorkingDirectory is the state directory /var/lib/$state_dir" \
  grep -qx "WorkingDirectory=/var/lib/$state_dir" "$unit"
if command -v systemd-analyze >/dev/null; then
  # Verified as it stands but for the binary's path, which points into the
  # unpacked package; then again with the loopback drop-in beside it.
  units="$work/units"
  mkdir -p "$units/corvane-coin.service.d"
  sed "s|^ExecStart=/usr/bin/corvane_coin|ExecStart=$packaged|" "$unit" >"$units/corvane-coin.service"
  verify() { SYSTEMD_UNIT_PATH="$units:" systemd-analyze verify --man=no corvane-coin.service >"$work/verify.txt" 2>&1; }
  expect "systemd-analyze verify accepts the unit" verify
  cat "$work/verify.txt"
  # The exposure score of the sandbox: 0 is fully confined, 10 not at all.
  expect "the sandbox keeps the exposure at 2.0 or below" \
    systemd-analyze security --offline=yes --threshold=20 --no-pager "$unit" >"$work/security.txt"
  grep 'Overall exposure' "$work/security.txt"
  cp "$root_fs/$doc/examples/loopback.conf" "$units/corvane-coin.service.d/"
  expect "systemd-analyze verify accepts the unit with the loopback drop-in, silently" verify
  expect "(the same)" test ! -s "$work/verify.txt"
  cat "$work/verify.txt"
  SYSTEMD_UNIT_PATH="$units:" systemd-analyze security --offline=yes --no-pager corvane-coin.service \
    >"$work/security.txt" 2>&1 || true
  expect "with the drop-in, the unit allows only localhost addresses" \
    grep -q 'IP address allow list with only localhost entries' "$work/security.txt"
else
  echo "(systemd-analyze is not installed: unit checks by systemd skipped)"
fi

echo "== maintainer scripts"
dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm postrm; do
  expect "$script is an executable shell script" test -x "$work/control/$script"
  expect "$script parses" sh -n "$work/control/$script"
done
expect "postinst registers the unit through deb-systemd-helper" grep -q '^ *deb-systemd-helper update-state' \
  "$work/control/postinst"
expect "prerm stops the service through deb-systemd-invoke" grep -q '^ *deb-systemd-invoke stop' "$work/control/prerm"
expect "postrm purges the unit's state through deb-systemd-helper" grep -q '^ *deb-systemd-helper purge' \
  "$work/control/postrm"
expect "no maintainer script starts or restarts the service" \
  test -z "$(grep -E 'deb-systemd-invoke +(start|restart)|systemctl +(start|restart)' "$work/control"/p* || true)"

# Each script run with stand-ins for deb-systemd-helper, deb-systemd-invoke
# and systemctl that log their arguments; debian-installed answers as a first
# install (1) or as an upgrade (0) would.
stubs="$work/stubs"
mkdir -p "$stubs"
for tool in deb-systemd-helper deb-systemd-invoke systemctl; do
  cat >"$stubs/$tool" <<STUB
#!/bin/sh
echo "$tool \$*" >>"\$STUB_LOG"
[ "\$1" = debian-installed ] && exit "\$STUB_INSTALLED"
exit 0
STUB
  chmod +x "$stubs/$tool"
done
# calls INSTALLED SCRIPT ARGUMENT...: the tools' calls that the script makes, joined by "; ".
calls() {
  local installed="$1" script="$2"
  shift 2
  : >"$work/calls"
  STUB_LOG="$work/calls" STUB_INSTALLED="$installed" PATH="$stubs:$PATH" sh -e "$work/control/$script" "$@"
  sed -e 's/\.service//g' -e '/daemon-reload/d' "$work/calls" | paste -sd ';' | sed 's/;/; /g'
}
expect_calls() {  # expect_calls WHAT EXPECTED INSTALLED SCRIPT ARGUMENT...
  local what="$1" expected="$2" actual
  shift 2
  actual="$(calls "$@")"
  expect "$what (got: $actual)" test "$actual" = "$expected"
}
h="deb-systemd-helper"
expect_calls "a first install registers both units and neither enables nor starts them" \
  "$h debian-installed corvane-coin; $h update-state corvane-coin; $h debian-installed corvane-board; $h update-state corvane-board" \
  1 postinst configure
expect_calls "an upgrade keeps an enablement and neither starts nor restarts a service" \
  "$h debian-installed corvane-coin; $h unmask corvane-coin; $h --quiet was-enabled corvane-coin; $h enable corvane-coin; $h update-state corvane-coin; $h debian-installed corvane-board; $h unmask corvane-board; $h --quiet was-enabled corvane-board; $h enable corvane-board; $h update-state corvane-board" \
  0 postinst configure 0.1.0-1
expect_calls "prerm leaves the services running on upgrade" "" 0 prerm upgrade 0.1.0-1
expect_calls "a removal masks both units" "$h mask corvane-coin; $h mask corvane-board" 0 postrm remove
expect_calls "a purge drops both units' state" \
  "$h purge corvane-coin; $h unmask corvane-coin; $h purge corvane-board; $h unmask corvane-board" 0 postrm purge

# add_summary_of NAME OUTPUT: shows a trial run's output and adds the counts of
# its closing "NAME: N passed, M failed" line; a run without one fails.
add_summary_of() {
  local name="$1" output="$2" summary run_passed run_failed
  cat "$output"
  summary="$(grep -E "^$name: [0-9]+ passed, [0-9]+ failed\$" "$output" | tail -n 1 || true)"
  if [ -z "$summary" ]; then
    fail "the $name trial run printed no summary"
  else
    read -r _ run_passed _ run_failed _ <<<"$summary"
    add_counts "$run_passed" "$run_failed"
  fi
}

echo "== the deployment examples, as the operations guide shows them"
# The body of the first fence of a language under ## Deployment in docs/operations.md.
guide_block() {
  awk -v fence="\`\`\`$1" '
    $0 == "## Deployment" { in_section = 1; next }
    in_section && /^## / { exit }
    in_section && !inside && $0 == fence { inside = 1; next }
    inside && /^```/ { exit }
    inside { print }
  ' "$root/docs/operations.md"
}
expect "docs/operations.md shows packaging/deploy/nginx-corvane-coin.conf as it is" \
  cmp -s <(guide_block nginx) "$root/packaging/deploy/nginx-corvane-coin.conf"
expect "docs/operations.md shows packaging/deploy/loopback.conf as it is" \
  cmp -s <(guide_block ini) "$root/packaging/deploy/loopback.conf"
if command -v nginx >/dev/null || [ -x /usr/sbin/nginx ]; then
  # The snippet inside an http block of a configuration that lives in the
  # scratch directory, so that the test touches none of the machine's nginx.
  mkdir -p "$work/nginx/logs"
  sed "s|/var/log/nginx/|$work/nginx/logs/|" "$root_fs/$doc/examples/nginx-corvane-coin.conf" \
    >"$work/nginx/corvane-coin.conf"
  write_nginx_wrapper "$work/nginx" "$work/nginx/corvane-coin.conf" "$work/nginx/logs/access.log"
  nginx_binary="$(command -v nginx || echo /usr/sbin/nginx)"
  # Whether nginx -t accepts the configuration in the scratch directory.
  expect_nginx_accepts() {
    if "$nginx_binary" -t -q -p "$work/nginx" -e "$work/nginx/logs/error.log" -c "$work/nginx/nginx.conf" \
      >"$work/nginx.txt" 2>&1; then
      pass
    else
      cat "$work/nginx.txt"
      fail "$1"
    fi
  }
  expect_nginx_accepts "nginx -t accepts the reverse-proxy example"
  # Served for real: the example's ports are fixed, so only in a namespace.
  if have_loopback_namespace; then
    on_loopback timeout --kill-after=10 120 "$root/tests/package/proxy_once.sh" "$packaged" \
      "$root_fs/$doc/examples/nginx-corvane-coin.conf" >"$work/proxy.txt" || true
    add_summary_of proxy "$work/proxy.txt"
  else
    echo "(no private network namespace here: the trial run behind nginx skipped)"
  fi
  # The board's TLS example: checked with a certificate of the scratch
  # directory, then served for real with one made by the trial run.
  openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=board.example -keyout "$work/board.key" \
    -out "$work/board.pem" 2>/dev/null
  sed -e "s|/etc/ssl/certs/board.example.pem|$work/board.pem|" -e "s|/etc/ssl/private/board.example.key|$work/board.key|" \
    "$root_fs/$doc/examples/nginx-corvane-board.conf" >"$work/nginx/corvane-coin.conf"
  expect_nginx_accepts "nginx -t accepts the board's TLS example"
  if have_loopback_namespace; then
    on_loopback timeout --kill-after=10 120 "$root/tests/package/board_proxy_once.sh" "$packaged" \
      "$root_fs/usr/bin/corvane_board" "$root_fs/$doc/examples/nginx-corvane-board.conf" >"$work/board-proxy.txt" || true
    add_summary_of board-proxy "$work/board-proxy.txt"
  fi
else
  echo "(nginx is not installed: nginx -t and the trial runs behind nginx skipped)"
fi
expect "docs/board.md shows packaging/deploy/nginx-corvane-board.conf as it is" \
  cmp -s <(awk '$0 == "```nginx" { inside = 1; next } inside && /^```/ { exit } inside { print }' "$root/docs/board.md") \
  "$root/packaging/deploy/nginx-corvane-board.conf"

echo "== the packaged binary serves, run as its unit runs it"
serve=(timeout --kill-after=10 120 "$root/tests/package/serve_once.sh")
if have_loopback_namespace; then
  # In a namespace of its own the unit's own port is free.
  run=(on_loopback "${serve[@]}" "$packaged" "${command_line[1]}" "${command_line[@]:1}")
else
  echo "(no private network namespace here; the trial run takes a free port instead)"
  port="$(shuf -i 20000-60999 -n 1)"
  run=("${serve[@]}" "$packaged" "$port")
fi
"${run[@]}" >"$work/serve.txt" || true
add_summary_of serve "$work/serve.txt"

echo "== cmake --install into a staging directory"
stage="$work/stage"
expect "cmake --install succeeds" env DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
expect "the binary is installed as /usr/bin/corvane_coin" test -x "$stage/usr/bin/corvane_coin"
expect "the installed binary is the packaged one" cmp -s "$stage/usr/bin/corvane_coin" "$packaged"
expect "the unit is installed under /usr/lib/systemd/system" test -f "$stage/usr/lib/systemd/system/corvane-coin.service"
expect "the manual page is installed" test -f "$stage/usr/share/man/man1/corvane_coin.1.gz"

finish
