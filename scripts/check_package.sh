#!/usr/bin/env bash
# Builds the release binary and the Debian package corvane-coin in
# build/package, then checks the package: its control data, that its
# dependencies cover every library the binary links, its files, its systemd
# unit and maintainer scripts, that the packaged binary serves when run as the
# unit runs it, and that a plain `cmake --install` puts the files in place.
# Ends with "N passed, M failed"; exits non-zero when any check failed.
# shellcheck disable=SC2317 # helpers that run through expect look unreachable
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/package"

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL $*"; }
expect() {  # expect NAME COMMAND...: passes when the command succeeds
  local name="$1"
  shift
  if "$@"; then pass; else fail "$name"; fi
}
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}

"$root/scripts/setup.sh" || { fail "installing the build tools"; finish; }
# dpkg-deb and dpkg-shlibdeps, file (used by the package build), binutils
# (a dependency of the package), iproute2 and util-linux (a private network
# namespace for the trial run).
extra=(dpkg-dev file binutils iproute2 util-linux)
missing=()
for package in "${extra[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "== release build and package in $build"
expect "configure" cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_TESTS=OFF \
  -DCORVANE_BUILD_BENCHMARKS=OFF >/dev/null
if cmake --build "$build" >"$work/build.log" 2>&1; then
  pass
else
  cat "$work/build.log"
  fail "build"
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
expect "Version is set" test -n "$(field Version)"
expect "Architecture is the machine's ($(dpkg --print-architecture))" \
  test "$(field Architecture)" = "$(dpkg --print-architecture)"
expect "Maintainer is set" test -n "$(field Maintainer)"
expect "Depends names libssl (got: $depends)" grep -q '^libssl' <<<"$depends_names"
expect "Depends names binutils (got: $depends)" depends_on binutils

echo "== the files of the package"
dpkg-deb -c "$deb" | awk '{print $1, $6}' >"$work/contents"
has_file() { grep -q "^-rwx.* \./usr/bin/corvane_coin$" "$work/contents"; }
expect "./usr/bin/corvane_coin is an executable file" has_file
unit_path="$(awk '$2 ~ /^\.(\/usr)?\/lib\/systemd\/system\/corvane-coin\.service$/ {print $2}' "$work/contents")"
expect "the systemd unit is under lib/systemd/system" test -n "$unit_path"
# Every file belongs to /usr, to the unit directory or to the documentation.
strays="$(awk '$1 !~ /^d/ && $2 !~ /^\.\/usr\// && $2 !~ /^\.\/lib\/systemd\// {print $2}' "$work/contents")"
expect "no file outside /usr (got: $strays)" test -z "$strays"

root_fs="$work/unpacked"
dpkg-deb -x "$deb" "$root_fs"
packaged="$root_fs/usr/bin/corvane_coin"

echo "== dependencies of the packaged binary"
# Each library that the binary needs comes from a package that Depends names.
needed="$(objdump -p "$packaged" | awk '$1 == "NEEDED" {print $2}')"
expect "the binary needs some libraries" test -n "$needed"
for library in $needed; do
  path="$(ldd "$packaged" | awk -v lib="$library" '$1 == lib && $3 ~ /^\// {print $3}')"
  owner=""
  [ -n "$path" ] && owner="$(dpkg -S "$path" 2>/dev/null || dpkg -S "$(realpath "$path")" 2>/dev/null)"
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
  # Verified as it stands but for the binary's path, which points into the unpacked package.
  mkdir "$work/verify"
  sed "s|^ExecStart=/usr/bin/corvane_coin|ExecStart=$packaged|" "$unit" >"$work/verify/corvane-coin.service"
  expect "systemd-analyze verify accepts the unit" \
    systemd-analyze verify --man=no "$work/verify/corvane-coin.service"
  # The exposure score of the sandbox: 0 is fully confined, 10 not at all.
  expect "the sandbox keeps the exposure at 2.0 or below" \
    systemd-analyze security --offline=yes --threshold=20 --no-pager "$unit" >"$work/security.txt"
  grep 'Overall exposure' "$work/security.txt"
else
  echo "(systemd-analyze is not installed: unit checks by systemd skipped)"
fi

echo "== maintainer scripts"
dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm postrm; do
  expect "$script is an executable shell script" test -x "$work/control/$script"
  expect "$script parses" sh -n "$work/control/$script"
done

echo "== the packaged binary serves, run as its unit runs it"
namespace=(unshare --net)
if [ "$(id -u)" -ne 0 ]; then namespace=(unshare --map-root-user --net); fi
ip_tool="$(command -v ip || echo /usr/sbin/ip)"
serve=(timeout --kill-after=10 120 "$root/tests/package/serve_once.sh")
if "${namespace[@]}" "$ip_tool" link set lo up 2>/dev/null; then
  # In a namespace of its own the unit's own port is free.
  # shellcheck disable=SC2016 # the inner shell expands its own arguments
  run=("${namespace[@]}" sh -c '"$0" link set lo up && exec "$@"' "$ip_tool"
    "${serve[@]}" "$packaged" "${command_line[1]}" "${command_line[@]:1}")
else
  echo "(no private network namespace here; the trial run takes a free port instead)"
  port="$(shuf -i 20000-60999 -n 1)"
  run=("${serve[@]}" "$packaged" "$port")
fi
"${run[@]}" | tee "$work/serve.txt"
summary="$(grep -E '^serve: [0-9]+ passed, [0-9]+ failed$' "$work/serve.txt" | tail -n 1)"
if [ -z "$summary" ]; then
  fail "the trial run printed no summary"
else
  read -r _ run_passed _ run_failed _ <<<"$summary"
  passed=$((passed + run_passed))
  failed=$((failed + run_failed))
fi

echo "== cmake --install into a staging directory"
stage="$work/stage"
expect "cmake --install succeeds" env DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
expect "the binary is installed as /usr/bin/corvane_coin" test -x "$stage/usr/bin/corvane_coin"
expect "the installed binary is the built one" cmp -s "$stage/usr/bin/corvane_coin" "$build/corvane_coin"
expect "the unit is installed under /usr/lib/systemd/system" test -f "$stage/usr/lib/systemd/system/corvane-coin.service"

finish
