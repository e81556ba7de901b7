#!/usr/bin/env bash
# The gallery-page figures of bench/figures.sh alone (pages_bench.mjs: 2,000
# galleries and pictures against 20), in the same private session bus, keyring
# and Xvfb, printed as the rows of its table (also written to
# BUILD_DIR/bench/pages.md, the raw results to BUILD_DIR/bench/figures-raw/pages.json).
#
#   bench/pages_figures.sh [BUILD_DIR]      (default build; FIGURES_PAGE_ROUNDS=N, default 3)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
build="$(realpath -m "${1:-$root/build}")"
for tool in xvfb-run dbus-run-session gnome-keyring-daemon WebKitWebDriver node convert; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup installs it)"; exit 1; }
done

[[ -f "$build/CMakeCache.txt" ]] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target trevallion >/dev/null
e2e="$root/tests/e2e"
[[ -d "$e2e/node_modules" ]] || (cd "$e2e" && npm ci --no-audit --no-fund >/dev/null)

work="$(mktemp -d /tmp/trevallion-pages.XXXXXX)"
# WebKit's helper processes may still be writing their caches for a moment.
trap 'rm -rf "$work" 2>/dev/null || { sleep 2; rm -rf "$work"; }' EXIT
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"

mkdir -p "$work/home" "$work/config" "$work/data" "$work/cache" "$work/runtime" "$work/tmp" "$work/out"
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/runtime" TMPDIR="$work/tmp" NO_AT_BRIDGE=1
export TREVALLION_BIN="$build/src/trevallion" TREVALLION_E2E_OUT="$work/out"
unset TREVALLION_DEV_URL TREVALLION_DIALOG_SCRIPT
dbus-run-session -- bash -c '
  set -euo pipefail
  echo -n figures | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  xvfb-run -a -s "-screen 0 1280x900x24 -noreset" node "$0/pages_bench.mjs" "$1" 2000 20 >"$1/pages.json"
' "$here" "$work" 2> >(grep -v -e "dbus-daemon" -e "SpiRegistry" -e "Failed to set fd limit" >&2)

echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
mkdir -p "$build/bench/figures-raw"
cp "$work/pages.json" "$build/bench/figures-raw/"
node "$here/figures_table.mjs" "$work" | tee "$build/bench/pages.md"
