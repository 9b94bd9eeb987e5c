#!/usr/bin/env bash
# Installs the Debian packages needed to build and test the service, when missing.
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config libboost1.81-dev libssl-dev googletest libgtest-dev libbenchmark-dev clang libclang-rt-14-dev curl)
# The market board's browser test drives Debian's Chromium through Selenium.
packages+=(chromium chromium-driver python3-selenium)
if [ "${1:-}" = "--bench" ]; then
  packages+=(wrk nginx-light util-linux)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ "${#missing[@]}" -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
