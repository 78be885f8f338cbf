#!/usr/bin/env bash
# Runs `folvane scan` on the virtual scanner's error cases N times (300 by default), each under a
# kill timer, and reports the runs that did not end by themselves. Not part of the test suite:
#   bash scripts/scan-hang-loop.sh [N]
set -uo pipefail
cd "$(dirname "$0")/.."
runs=${1:-300}
program=build/release/src/folvane
[ -x "$program" ] || { echo "build first: scripts/build.sh release folvane" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" SANE_CONFIG_DIR="$PWD/data/sane"
statuses=(SANE_STATUS_JAMMED SANE_STATUS_COVER_OPEN SANE_STATUS_IO_ERROR SANE_STATUS_NO_DOCS
          SANE_STATUS_DEVICE_BUSY SANE_STATUS_NO_MEM SANE_STATUS_ACCESS_DENIED)
hangs=0
for ((i = 0; i < runs; i++)); do
  status=${statuses[$((i % ${#statuses[@]}))]}
  timeout -s KILL 30 "$program" scan --device test:0 --source adf --mode lineart \
    --resolution 50 --paper A5 --set "read-return-value=$status" -o "$work/out.pdf" \
    >/dev/null 2>&1
  code=$?
  if [ "$code" -eq 137 ]; then
    hangs=$((hangs + 1))
    echo "run $i ($status): killed after 30 s" >&2
  fi
done
echo "runs: $runs, hangs: $hangs"
[ "$hangs" -eq 0 ]
