#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing,
# and checks that node is new enough for the dashboard build.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libboost1.81-dev libfmt-dev nlohmann-json3-dev libsqlite3-dev libre2-dev
  libssl-dev libcurl4-openssl-dev zlib1g-dev libnghttp2-dev pebble
  libgtest-dev libgmock-dev libbenchmark-dev libknot-dev libjemalloc-dev
  libavahi-compat-libdnssd-dev avahi-daemon dbus-daemon
  chromium dnsperf
  qt6-base-dev qt6-declarative-dev qt6-webengine-dev qtkeychain-qt6-dev qcoro-qt6-dev
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtqml-workerscript
  qml6-module-qtwebengine qml6-module-qttest
  xvfb xauth libgl1-mesa-dri gnome-keyring libsecret-tools
  qt6-5compat-dev qt6-svg-dev libqt6svg6 qml6-module-qtquick-shapes qml6-module-qt5compat-graphicaleffects
  fonts-inter fonts-quicksand fonts-dejavu-core
  shellcheck python3
)
# The dashboard's build tools. A machine that already has node from another
# package source (which brings its own npm) keeps it: Debian's npm would
# fight it.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "installing: ${missing[*]}" >&2
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

# Vite and Vitest need node 20.19 or newer; Debian 12's own nodejs is 18.
if ! node -e 'const [a, b] = process.versions.node.split(".").map(Number);
              process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)' 2>/dev/null; then
  echo "setup: node $(node --version 2>/dev/null || echo '(none)') is too old for the dashboard build;" \
       "20.19 or newer is needed. Install a newer nodejs package (for example from the" \
       "nodejs project's Debian repository), or configure with -DWARDLET_DASHBOARD=OFF to" \
       "embed the placeholder page instead." >&2
  exit 1
fi
