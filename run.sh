#!/usr/bin/env bash
# Builds the release preset and runs wardletd on safe local defaults: DNS on
# 127.0.0.1:5300, the API on 127.0.0.1:8553, data and config.json under ./.run/,
# system DNS and pf left alone. Extra arguments are passed to wardletd.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target wardletd
mkdir -p .run
# The API always asks for a token; the daemon creates it on first start.
echo "API token: $PWD/.run/api-token (cat .run/api-token; the dashboard asks for it once)" >&2
exec build/release/daemon/wardletd/wardletd \
  -config "$PWD/.run/config.json" -data "$PWD/.run" \
  -dns 127.0.0.1:5300 -http 127.0.0.1:8553 \
  -pf=false -sysdns=false "$@"
