#!/usr/bin/env bash
# Configures and builds one flavour of the project: scripts/build.sh [release|sanitize] [targets...]
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-release}
shift || true

case "$flavour" in
  release)  options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  sanitize) options=(-DCMAKE_BUILD_TYPE=Debug -DFOLVANE_SANITIZE=ON -DFOLVANE_BUILD_BENCH=OFF) ;;
  *) echo "unknown flavour: $flavour (release or sanitize)" >&2; exit 2 ;;
esac

werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
dir="build/$flavour"
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DFOLVANE_WERROR="$werror" "${options[@]}" >/dev/null
else
  cmake "$dir" -DFOLVANE_WERROR="$werror" >/dev/null
fi
cmake --build "$dir" ${1:+--target "$@"}
