#!/usr/bin/env bash
# Installs every Debian package that building, running and testing folvane needs.
# Idempotent: when everything is present it only asks dpkg and returns.
# scripts/install-deps.sh --bench adds the tools bench/ compares the whole pipeline with.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format
  # libraries
  qt6-base-dev qt6-image-formats-plugins libqt6svg6 libjpeg62-turbo-dev libtiff-dev
  libsane-dev libsane1 sane-utils libzstd-dev liblz4-dev
  # network scanners the tests serve on loopback: saned (sane-utils) and the eSCL backend
  sane-airscan
  # text recognition: the engine, English, and the sRGB profile archival files carry
  libtesseract-dev libleptonica-dev tesseract-ocr-eng tesseract-ocr-osd icc-profiles-free
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # PDF oracles
  qpdf poppler-utils mupdf-tools
  # pdf.js in headless Chromium: the text layer as a browser shows it
  chromium libjs-pdf
  # offscreen screenshots of the window
  xvfb xauth
)
# With --bench, also the tools the whole-pipeline benchmark compares against.
if [ "${1:-}" = "--bench" ]; then
  packages+=(libtiff-tools libjpeg-turbo-progs img2pdf tesseract-ocr ocrmypdf)
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo)
fi

echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
