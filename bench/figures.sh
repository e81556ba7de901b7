#!/usr/bin/env bash
# Every performance figure in one run, each next to its anchor, printed as one
# Markdown table (also written to BUILD_DIR/bench/figures.md, raw results in
# BUILD_DIR/bench/figures-raw/):
#   - picture import against vipsthumbnail and convert (import_bench.sh): 24 MP JPEG at
#     1, N, 3N and 100 pictures per run, WebP against lossless vipsthumbnail, 16-bit PNG
#     against convert; time per picture and peak memory,
#   - get_galleries and get_gallery against the read-and-parse floor (gallery_bench),
#   - inside the real window, driven by WebKitWebDriver under Xvfb: the bridge's
#     round trip for get_settings, and a file-service read against an embedded
#     asset's fetch (page_bench.mjs),
#   - the gallery list and detail page with 2,000 galleries and pictures against
#     20: click to the first pictures, stalls, memory, get_galleries (pages_bench.mjs),
#   - start of the executable to its first get_settings answer against a bare
#     WebKitGTK window showing a static page (bare_window.c, first_answer.c).
#
#   bench/figures.sh [BUILD_DIR]      (default build; FIGURES_PICTURES=N distinct JPEGs, default 8)
#   FIGURES_ONLY=pages bench/figures.sh [BUILD_DIR]   the gallery pages alone, in the same set-up
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
build="$(realpath -m "${1:-$root/build}")"
pictures="${FIGURES_PICTURES:-8}"
export FIGURES_ONLY="${FIGURES_ONLY:-}"
for tool in hyperfine xvfb-run dbus-run-session gnome-keyring-daemon WebKitWebDriver node; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup installs it)"; exit 1; }
done

[[ -f "$build/CMakeCache.txt" ]] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target trevallion gallery_bench import_bench bare_window first_answer >/dev/null
e2e="$root/tests/e2e"
[[ -d "$e2e/node_modules" ]] || (cd "$e2e" && npm ci --no-audit --no-fund >/dev/null)

work="$(mktemp -d /tmp/trevallion-figures.XXXXXX)"
# WebKit's helper processes may still be writing their caches for a moment.
trap 'rm -rf "$work" 2>/dev/null || { sleep 2; rm -rf "$work"; }' EXIT
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"

if [[ -z $FIGURES_ONLY ]]; then
  echo "== picture import ($pictures pictures)"
  "$here/import_bench.sh" "$build" "$pictures" | tee "$work/import.txt"

  echo "== gallery listing"
  "$build/bench/gallery_bench" --benchmark_out="$work/gallery.json" --benchmark_out_format=json
fi

echo "== window: bridge, file service, start-up"
mkdir -p "$work/home" "$work/config" "$work/data" "$work/cache" "$work/runtime" "$work/tmp" "$work/out"
chmod 700 "$work/runtime"
# A 200 KB thumbnail, and a file the size of the largest embedded script.
asset_file="$(find -L "$build/config/ui-dist" -name '*.js' -printf '%s %p\n' | sort -n | tail -1 | cut -d' ' -f2-)"
asset="/${asset_file#"$build/config/ui-dist/"}"
head -c 204800 /dev/urandom >"$work/home/thumbnail.jpg"
head -c "$(stat -c %s "$asset_file")" /dev/urandom >"$work/home/same-size.bin"

export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/runtime" TMPDIR="$work/tmp" NO_AT_BRIDGE=1
export TREVALLION_BIN="$build/src/trevallion" TREVALLION_E2E_OUT="$work/out"
unset TREVALLION_DEV_URL TREVALLION_DIALOG_SCRIPT
# -noreset: Xvfb would otherwise reset whenever its last client leaves, and a
# program starting at that moment cannot open the display.
dbus-run-session -- bash -c '
  set -euo pipefail
  echo -n figures | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  xvfb-run -a -s "-screen 0 1280x900x24 -noreset" "$0/window_figures.sh" "$1" "$2" "$3"
' "$here" "$build" "$work" "$asset" 2> >(grep -v -e "dbus-daemon" -e "SpiRegistry" -e "Failed to set fd limit" >&2)

echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
mkdir -p "$build/bench/figures-raw"
for raw in import.txt gallery.json page.json body.json startup.txt pages.json; do
  [[ ! -f "$work/$raw" ]] || cp "$work/$raw" "$build/bench/figures-raw/"
done
node "$here/figures_table.mjs" "$work" "$pictures" | tee "$build/bench/figures.md"
