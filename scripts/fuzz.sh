#!/usr/bin/env bash
# Runs one fuzz target's mutation loop in the dev build (AddressSanitizer and
# UndefinedBehaviorSanitizer): scripts/fuzz.sh TARGET [SECONDS], e.g.
# scripts/fuzz.sh list_fuzz 300. A failing input is written to
# build/dev/fuzz/crash-TARGET; add it to the target's fuzz_corpus folder as a
# regression seed once fixed.
set -euo pipefail

target=${1:?usage: scripts/fuzz.sh TARGET [SECONDS]}
seconds=${2:-300}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

src=$(ls daemon/*/"$target".cpp 2>/dev/null | head -n 1)
if [[ -z $src || $target != *_fuzz ]]; then
  echo "no fuzz target $target (daemon/*/$target.cpp)" >&2
  exit 2
fi
module=$(basename "$(dirname "$src")")

[[ -f build/dev/build.ninja ]] || cmake --preset dev
cmake --build --preset dev -j 8 --target "$target"

mkdir -p build/dev/fuzz
cd build/dev/fuzz
# A trap is a failed check; an allocation past 256 MiB counts as unbounded growth.
ASAN_OPTIONS=${ASAN_OPTIONS:-handle_sigill=1:detect_leaks=1:max_allocation_size_mb=256} \
  "$root/build/dev/daemon/$module/$target" -mutate "$seconds" "$root/daemon/$module/fuzz_corpus/$target"
