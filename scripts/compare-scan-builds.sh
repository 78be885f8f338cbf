#!/usr/bin/env bash
# Runs `folvane scan` of two builds on the virtual scanner over a table of cases (both paths;
# lineart, grey and colour; 75 to 600 dpi; several papers; feeder and flatbed; standard output;
# a jammed feeder; the post-scan corrections; file transfer) and compares what each writes byte
# for byte: the PDF, the exit status and the messages. Not part of the test suite:
#   bash scripts/compare-scan-builds.sh OLD_PROGRAM [NEW_PROGRAM]
set -uo pipefail
cd "$(dirname "$0")/.."
old=${1:?usage: compare-scan-builds.sh OLD_PROGRAM [NEW_PROGRAM]}
new=${2:-build/release/src/folvane}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SANE_CONFIG_DIR="$PWD/data/sane" SOURCE_DATE_EPOCH=1700000000

# settings: the post-scan settings that differ from the defaults, as KEY=VALUE words.
write_settings() {
  local folder=$1
  shift
  mkdir -p "$folder/Kestu"
  {
    # A whole set, as the window saves it: reading the settings stops at the first one missing.
    printf '%s\n' "[settings]" rsaved224=True dialog=False dpi=2 color=0 defsave=False \
      nativewia=False autoclear=True autoopen=False folderpath=/tmp rej=7 jpg=5 papersize=0 \
      wiaconnected=0
    local key
    for key in negative convletter convcolor filetrx; do
      local value=False
      local word
      for word in "$@"; do
        [ "$word" = "$key" ] && value=True
      done
      echo "$key=$value"
    done
  } >"$folder/Kestu/folvane.conf"
}

# One case: a name, the settings words (or -), then the scan's arguments; "-o -" writes to
# standard output.
failures=0
cases=0
run_case() {
  local name=$1 settings=$2
  shift 2
  cases=$((cases + 1))
  local which
  for which in old new; do
    local program=$old
    [ "$which" = new ] && program=$new
    local dir="$work/$name/$which"
    mkdir -p "$dir"
    if [ "$settings" = - ]; then
      write_settings "$dir/config"
    else
      # shellcheck disable=SC2086
      write_settings "$dir/config" ${settings//,/ }
    fi
    local arguments=("$@")
    if [ "${arguments[-1]}" = - ]; then
      XDG_CONFIG_HOME="$dir/config" timeout -s KILL 120 "$program" scan "${arguments[@]}" \
        >"$dir/out.pdf" 2>"$dir/errors"
    else
      XDG_CONFIG_HOME="$dir/config" timeout -s KILL 120 "$program" scan "${arguments[@]}" \
        "$dir/out.pdf" >/dev/null 2>"$dir/errors"
    fi
    echo "$?" >"$dir/status"
  done
  local a="$work/$name/old" b="$work/$name/new"
  local verdict="same"
  if ! cmp -s "$a/status" "$b/status"; then
    verdict="status $(cat "$a/status") / $(cat "$b/status")"
  elif ! cmp -s "$a/errors" "$b/errors"; then
    verdict="messages differ"
  elif [ -e "$a/out.pdf" ] && [ ! -e "$b/out.pdf" ] ||
    [ ! -e "$a/out.pdf" ] && [ -e "$b/out.pdf" ]; then
    verdict="one wrote a file"
  elif [ -e "$a/out.pdf" ] && ! cmp -s "$a/out.pdf" "$b/out.pdf"; then
    verdict="PDF bytes differ"
  fi
  local size=0
  [ -e "$b/out.pdf" ] && size=$(stat -c %s "$b/out.pdf")
  printf '%-34s status %-3s %10s bytes  %s\n' "$name" "$(cat "$b/status")" "$size" "$verdict"
  [ "$verdict" = same ] || failures=$((failures + 1))
  rm -rf "$work/$name"
}

for path in wia twain; do
  for mode in lineart gray color; do
    for dpi in 75 150 300; do
      run_case "$path-$mode-$dpi-a4" - --path $path --device test:0 --source adf --mode $mode \
        --resolution $dpi --paper A4 -o
    done
  done
  run_case "$path-color-600-a5" - --path $path --source adf --mode color --resolution 600 \
    --paper A5 -o
  run_case "$path-lineart-600-legal" - --path $path --source adf --mode lineart \
    --resolution 600 --paper Legal -o
  for paper in A5 A3 Letter Legal Ledger; do
    run_case "$path-gray-100-$paper" - --path $path --source adf --mode gray --resolution 100 \
      --paper $paper -o
  done
  run_case "$path-color-200-flatbed" - --path $path --source flatbed --mode color \
    --resolution 200 --paper Letter -o
  run_case "$path-color-150-stdout" - --path $path --source adf --mode color --resolution 150 \
    --paper A4 --quality 85 -o -
  run_case "$path-lineart-300-grid-stdout" - --path $path --source adf --mode lineart \
    --resolution 300 --paper Letter --set test-picture=Grid -o -
  run_case "$path-gray-75-jammed" - --path $path --source adf --mode gray --resolution 75 \
    --paper A4 --set read-return-value=SANE_STATUS_JAMMED -o
  run_case "$path-lineart-150-negative" negative --path $path --source adf --mode lineart \
    --resolution 150 --paper A4 -o
  run_case "$path-color-150-greyscale" convcolor --path $path --source adf --mode color \
    --resolution 150 --paper A4 --set "test-picture=Color pattern" -o
  run_case "$path-color-150-legal-to-letter" convletter --path $path --source adf \
    --mode color --resolution 150 --paper Legal -o
  run_case "$path-gray-150-all-corrections" negative,convcolor,convletter --path $path \
    --source adf --mode gray --resolution 150 --paper Legal -o
  run_case "$path-lineart-200-file-transfer" filetrx --path $path --source adf --mode lineart \
    --resolution 200 --paper A4 -o
  run_case "$path-color-200-file-transfer" filetrx,convcolor --path $path --source adf \
    --mode color --resolution 200 --paper Letter -o
done
echo "cases: $cases, differing: $failures"
[ "$failures" -eq 0 ]
