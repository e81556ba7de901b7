#!/usr/bin/env bash
# The file service's figures for several programs in one run, taking turns
# round by round in one private session (Xvfb, session bus, temporary HOME):
# read_bench.mjs (read_file against the fetch of the largest embedded script)
# and write_memory_bench.mjs (8 raw 64 MiB write bodies at once). Arguments:
# the programs, e.g. an older build first; FILE_BENCH_ROUNDS rounds (default 3).
# Prints one JSON line per program and measurement.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
source "$here/bench_session.sh" "$@"
export READ_BENCH_ROUNDS=1 FILE_BENCH_ROUNDS="${FILE_BENCH_ROUNDS:-3}"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
dbus-run-session -- bash -c '
  echo -n bench | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  here="$0" work="$1" asset="$2"
  shift 2
  for ((round = 0; round < FILE_BENCH_ROUNDS; ++round)); do
    for bin in "$@"; do
      TREVALLION_BIN="$bin" xvfb-run -a -s "-screen 0 1280x900x24 -noreset" node "$here/read_bench.mjs" "$asset" \
        "$work"/home/f153600.bin "$work"/home/f2097152.bin "$work"/home/f16777216.bin
      rm -rf "$HOME/write-memory"
      echo "{\"program\": \"$bin\", \"write_memory\": $(TREVALLION_BIN="$bin" \
        xvfb-run -a -s "-screen 0 1280x900x24 -noreset" node "$here/write_memory_bench.mjs")}"
    done
  done
' "$here" "$work" "$asset" "${bins[@]}" 2> >(grep -v -e "dbus-daemon" -e "SpiRegistry" -e "Failed to set fd limit" >&2)
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
