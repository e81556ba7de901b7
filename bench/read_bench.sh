#!/usr/bin/env bash
# File reads through the bridge in the real window (read_bench.mjs), under
# Xvfb in a private session with temporary HOME. Arguments: programs to
# compare in one run (default: the build's), e.g. an older build first; they
# take turns, READ_BENCH_ROUNDS (default 3) times each.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
source "$here/bench_session.sh" "$@"
export READ_BENCH_ROUNDS="${READ_BENCH_ROUNDS:-3}"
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
