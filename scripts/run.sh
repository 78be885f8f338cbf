#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it with the given arguments, with SANE's
# test scanner added as "Virtual test scanner" beside any real scanner.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh release folvane
exec build/release/src/folvane --virtual-scanner "$@"
