#!/usr/bin/env bash
# Starts the program under Xvfb and writes PNG pictures into FOLDER (default build/screenshots):
# with the sample pages loaded, the main window (main.png), at its minimum size (minimum.png),
# under a dark desktop theme (dark.png), the page viewer at 100 % on a text page (viewer-100.png)
# and fitted on a colour page (viewer-fit.png), the settings dialog and the progress window, the
# scanner source list and options dialog for the virtual test scanner, the window scanning a
# page with its progress and Stop (scanning.png); with 300 pages, the strip
# as a grid (grid-300.png); at QT_SCALE_FACTOR=2 on a 1000 pixel high screen, the settings
# dialog (scale2.png).
# scripts/screenshots.sh [FOLDER]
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
pages=()
for _ in $(seq 75); do
  pages+=(testdata/text-1.pbm testdata/colour.jpg testdata/scantext.pbm testdata/halftone-od.pbm)
done
FOLVANE_SCREENSHOTS="$folder" XDG_CONFIG_HOME="$config" XDG_DATA_HOME="$data" \
  timeout 300 xvfb-run -a -s "-screen 0 1280x900x24" \
  build/release/src/folvane --virtual-scanner "${pages[@]}"
rm -rf "$config"/* "$data"/*
FOLVANE_SCREENSHOTS="$folder" FOLVANE_SCREENSHOTS_ONLY=scale2 QT_SCALE_FACTOR=2 \
  XDG_CONFIG_HOME="$config" XDG_DATA_HOME="$data" \
  timeout 120 xvfb-run -a -s "-screen 0 1600x1000x24" build/release/src/folvane --virtual-scanner
ls "$folder"/main.png "$folder"/minimum.png "$folder"/dark.png "$folder"/grid-300.png \
  "$folder"/viewer-100.png "$folder"/viewer-fit.png "$folder"/scale2.png "$folder"/settings.png \
  "$folder"/progress.png "$folder"/source-list.png "$folder"/scanner-options.png \
  "$folder"/scanning.png
