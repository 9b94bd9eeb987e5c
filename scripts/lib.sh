# Shared pieces of the scripts: Debian package installs, counting of checks,
# and running a command where only a loopback device exists.
# Sourced, not run: . "$root/scripts/lib.sh"
# shellcheck shell=bash

# The command prefix that makes a command run as root: sudo when not root.
as_root=()
if [ "$(id -u)" -ne 0 ]; then as_root=(sudo); fi

# install_packages PACKAGE...: installs those of the Debian packages that are
# not installed yet, waiting for a dpkg lock that another install holds.
install_packages() {
  local missing=() package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
  [ "${#missing[@]}" -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 \
    install -y -qq --no-install-recommends "${missing[@]}"
}

# Counting of checks: pass, fail NAME, expect NAME COMMAND..., and finish,
# which prints "N passed, M failed" and exits non-zero when any failed.
passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() {
  failed=$((failed + 1))
  echo "FAIL $*"
}
expect() {
  local name="$1"
  shift
  if "$@"; then pass; else fail "$name"; fi
}
# expect_equal NAME ACTUAL EXPECTED: a check that two texts are the same.
expect_equal() {
  if [ "$2" = "$3" ]; then
    pass
  else
    fail "$1: got \"$2\", expected \"$3\""
  fi
}
# add_counts PASSED FAILED: adds the counts of a run of checks made elsewhere.
add_counts() {
  passed=$((passed + $1))
  failed=$((failed + $2))
}
finish() {
  echo "$passed passed, $failed failed"
  if [ "$failed" -eq 0 ]; then exit 0; fi
  exit 1
}

# A network namespace of its own, with only the loopback device, keeps a
# service that listens on every address off the machine's own networks.
loopback_namespace=(unshare --net)
if [ "$(id -u)" -ne 0 ]; then loopback_namespace=(unshare --map-root-user --net); fi
ip_tool="$(command -v ip || echo /usr/sbin/ip)"

# Whether such a namespace can be made here.
have_loopback_namespace() {
  command -v unshare >/dev/null && "${loopback_namespace[@]}" "$ip_tool" link set lo up 2>/dev/null
}

# on_loopback COMMAND...: runs the command in such a namespace, loopback up.
on_loopback() {
  # shellcheck disable=SC2016 # the inner shell expands its own arguments
  "${loopback_namespace[@]}" sh -c '"$0" link set lo up && exec "$@"' "$ip_tool" "$@"
}

# Writes DIR/nginx.conf: an nginx configuration of the scratch directory DIR
# (pid, logs under DIR/logs) that includes the site configuration SITE, with
# its access log at ACCESS_LOG. EXTRA is one more top-level line, such as
# "daemon off;" for a server run in the foreground.
write_nginx_wrapper() {
  local dir="$1" site="$2" access_log="$3" extra="${4:-}"
  cat >"$dir/nginx.conf" <<NGINX
pid $dir/nginx.pid;
error_log $dir/logs/error.log;
$extra
events {}
http {
    access_log $access_log;
    include $site;
}
NGINX
}
