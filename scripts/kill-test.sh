#!/usr/bin/env bash
# The long kill test: kills the page-store child at hundreds of moments (default 300) and checks
# every recovered document. Usage: scripts/kill-test.sh [KILL-POINTS] (after a release build).
set -euo pipefail
cd "$(dirname "$0")/.."
FOLVANE_KILL_POINTS=${1:-300} exec build/release/tests/folvane_store_tests \
  --gtest_filter=KillTest.ManyKillPoints
