#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libboost1.81-dev libfmt-dev nlohmann-json3-dev libsqlite3-dev libre2-dev
  libssl-dev libcurl4-openssl-dev zlib1g-dev libnghttp2-dev pebble
  libgtest-dev libgmock-dev libbenchmark-dev libknot-dev
  libavahi-compat-libdnssd-dev avahi-daemon dbus-daemon
  chromium dnsperf
)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "installing: ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
