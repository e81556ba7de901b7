#!/usr/bin/env bash
# The window part of bench/figures.sh, run by it inside a private session bus
# with an unlocked keyring and under Xvfb; writes page.json, body.json,
# pages.json and startup.txt (with FIGURES_ONLY=pages, pages.json alone).
#
#   bench/window_figures.sh BUILD_DIR WORK_DIR ASSET_PATH
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$1" work="$2" asset="$3"
runs="${FIGURES_STARTS:-30}"

# The gallery pages with 2,000 galleries and pictures against 20 (pages_bench.mjs).
pages() { node "$here/pages_bench.mjs" "$work" 2000 20 >"$work/pages.json"; }
if [[ "${FIGURES_ONLY:-}" == pages ]]; then
  pages
  exit 0
fi

node "$here/page_bench.mjs" "$work/home/thumbnail.jpg" "$asset" "$work/home/same-size.bin" >"$work/page.json"
cat "$work/page.json"
node "$here/body_bench.mjs" >"$work/body.json"
cat "$work/body.json"

pages

# Start-up: the two programs in turn, so that a change of the machine's load
# falls on both; the first 3 rounds warm the caches and are dropped.
: >"$work/startup.txt"
for ((i = 0; i < runs + 3; i++)); do
  for name in bare_window trevallion; do
    if [[ $name == bare_window ]]; then cmd=("$build/bench/bare_window")
    else cmd=(env LD_PRELOAD="$build/bench/libfirst_answer.so" "$build/src/trevallion"); fi
    t0=$(date +%s%N)
    "${cmd[@]}" >/dev/null 2>&1 || { echo "$name failed"; exit 1; }
    t1=$(date +%s%N)
    ((i < 3)) || echo "$name $(((t1 - t0) / 1000))" >>"$work/startup.txt"
  done
done
awk '{ n[$1]++; s[$1] += $2 } END { for (k in n) printf "%s: mean %.0f ms over %d starts\n", k, s[k] / n[k] / 1000, n[k] }' "$work/startup.txt"
