#!/usr/bin/env bash
# Starts the program under Xvfb with the sample pages loaded and writes PNG pictures of the main
# window (also under a dark desktop theme), the settings dialog and the progress window, then of
# the scanner source list and the scanner options dialog for the virtual test scanner:
# scripts/screenshots.sh [FOLDER] (default build/screenshots).
set -euo pipefail
cd "$(dirname "$0")/.."
folder=$(realpath -m "${1:-build/screenshots}")
bash scripts/install-deps.sh
bash scripts/build.sh release folvane
rm -rf "$folder"
# Settings and the page session of its own, so that the user's are never touched.
config=$(mktemp -d)
data=$(mktemp -d)
trap 'rm -rf "$config" "$data"' EXIT
FOLVANE_SCREENSHOTS="$folder" XDG_CONFIG_HOME="$config" XDG_DATA_HOME="$data" \
  timeout 60 xvfb-run -a -s "-screen 0 1280x900x24" \
  build/release/src/folvane --virtual-scanner testdata/text-1.pbm testdata/colour.jpg \
  testdata/scantext.pbm testdata/halftone-od.pbm
ls "$folder"/main.png "$folder"/main-dark.png "$folder"/settings.png "$folder"/progress.png \
  "$folder"/source-list.png "$folder"/scanner-options.png
