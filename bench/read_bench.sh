#!/usr/bin/env bash
# File reads through the bridge in the real window (read_bench.mjs), under
# Xvfb in a private session with temporary HOME. Arguments: programs to
# compare in one run (default: the build's), e.g. an older build first; they
# take turns, READ_BENCH_ROUNDS (default 3) times each.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
build="${TREVALLION_BUILD_DIR:-$root/build}"
bins=("$@")
((${#bins[@]})) || bins=("$build/src/trevallion")
work="$(mktemp -d /tmp/trevallion-read-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/config" "$work/data" "$work/cache" "$work/runtime" "$work/tmp" "$work/out"
chmod 700 "$work/runtime"
asset_file="$(find -L "$build/config/ui-dist" -name '*.js' -printf '%s %p\n' | sort -n | tail -1 | cut -d' ' -f2-)"
asset="/${asset_file#"$build/config/ui-dist/"}"
for size in 153600 2097152 16777216; do head -c "$size" /dev/urandom >"$work/home/f$size.bin"; done
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/runtime" TMPDIR="$work/tmp" NO_AT_BRIDGE=1 TREVALLION_E2E_OUT="$work/out"
export READ_BENCH_ROUNDS="${READ_BENCH_ROUNDS:-3}"
unset TREVALLION_DEV_URL TREVALLION_DIALOG_SCRIPT
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
dbus-run-session -- bash -c '
  echo -n bench | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  here="$0" work="$1" asset="$2"
  shift 2
  for ((round = 0; round < READ_BENCH_ROUNDS; ++round)); do
    for bin in "$@"; do
      TREVALLION_BIN="$bin" xvfb-run -a -s "-screen 0 1280x900x24 -noreset" node "$here/read_bench.mjs" "$asset" \
        "$work"/home/f153600.bin "$work"/home/f2097152.bin "$work"/home/f16777216.bin
    done
  done
' "$here" "$work" "$asset" "${bins[@]}" 2> >(grep -v -e "dbus-daemon" -e "SpiRegistry" -e "Failed to set fd limit" >&2)
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
