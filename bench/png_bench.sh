#!/usr/bin/env bash
# PNG import side by side, in one run, on a 16-bit and an 8-bit 24-megapixel PNG
# (6000 x 4000; soft colour noise over a gradient, with hard-edged blocks):
#   upload_pictures of this build (bench/import_bench.cpp: libspng)
#   upload_pictures of an earlier build, when its import_bench is given
#   vipsthumbnail --size 800x800 (writing PNG)
#   ImageMagick convert -filter Lanczos -resize 800x800
# Wall time per picture from hyperfine (median, whole processes), peak resident
# memory from /usr/bin/time. With an earlier build, also the median ratio of 9
# rounds that run the two imports one right after the other: on a loaded
# machine hyperfine's runs of one command after all runs of the other follow the
# load, not the programs. Then the hostile pictures' worst peak memory and job
# time (HostilePictureCost in native_tests).
#
#   bench/png_bench.sh [BUILD_DIR] [EARLIER_IMPORT_BENCH]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
build="${1:-$root/build}"
earlier="${2:-}"
bench="$build/bench/import_bench"
convert=/usr/bin/convert
for tool in vips vipsthumbnail hyperfine "$convert" /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup installs it)"; exit 1; }
done
cmake --build "$build" --target import_bench native_tests -j 4 >/dev/null

work="$(mktemp -d /tmp/png-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/pics" "$work/out"

echo "generating a 16-bit and an 8-bit PNG of 6000 x 4000 ..."
# shellcheck source=bench/pictures.sh
source "$here/pictures.sh"
picture 1 "$work/mix.v"
sixteen_bit "$work/mix.v" "$work/rgb16.v"
vips pngsave "$work/rgb16.v" "$work/pics/d16.png"
eight_bit "$work/mix.v" "$work/srgb.v"
vips pngsave "$work/srgb.v" "$work/pics/d8.png"
rm -f "$work"/*.v
# The new files' pages are written out now, not under the first command timed
# (each import flushes its copy of the original).
sync

peak() {  # command... -> peak RSS in MiB
  /usr/bin/time -f "%M" -o "$work/rss" "$@" >/dev/null 2>&1
  echo $(($(cat "$work/rss") / 1024))
}
seconds() {  # command... -> wall time in seconds
  /usr/bin/time -f "%e" -o "$work/wall" "$@" >/dev/null 2>&1
  cat "$work/wall"
}
paired_ratio() {  # png -> median of (this build / earlier build) over rounds run back to back
  for _ in 1 2 3 4 5 6 7 8 9; do
    echo "$(seconds "$bench" "$1") $(seconds "$earlier" "$1")"
  done | awk '{ printf "%.4f\n", $1 / $2 }' | sort -n | sed -n 5p
}
median() {  # csv name
  awk -F, -v name="$2" 'NR > 1 && $1 == name { printf "%.3f", $4 }' "$1"
}

summary=()
for depth in 16 8; do
  png="$work/pics/d$depth.png"
  echo
  echo "== $depth-bit PNG, wall time, 1 picture per run"
  extra=()
  [[ -n "$earlier" ]] && extra=(-n earlier "$earlier $png")
  hyperfine --warmup 1 --runs 7 --export-csv "$work/png$depth.csv" \
    -n libspng "$bench $png" \
    "${extra[@]}" \
    -n vipsthumbnail "vipsthumbnail --size 800x800 $png -o $work/out/%s.png" \
    -n convert "$convert $png -filter Lanczos -resize 800x800 $work/out/c.png"
  csv="$work/png$depth.csv"
  line="png-time $depth libspng=$(median "$csv" libspng)"
  [[ -n "$earlier" ]] && line+=" paired-ratio-to-earlier=$(paired_ratio "$png")"
  [[ -n "$earlier" ]] && line+=" earlier=$(median "$csv" earlier)"
  line+=" vipsthumbnail=$(median "$csv" vipsthumbnail) convert=$(median "$csv" convert)"
  summary+=("$line")
  line="png-rss $depth libspng=$(peak "$bench" "$png")"
  [[ -n "$earlier" ]] && line+=" earlier=$(peak "$earlier" "$png")"
  line+=" vipsthumbnail=$(peak vipsthumbnail --size 800x800 "$png" -o "$work/out/%s.png")"
  line+=" convert=$(peak "$convert" "$png" -filter Lanczos -resize 800x800 "$work/out/c.png")"
  summary+=("$line")
done

"$build/tests/native_tests" --gtest_filter='HostilePictureCost.*' --gtest_output="json:$work/hostile.json" >/dev/null
summary+=("hostile worst_peak_kib=$(grep -o '"worst_peak_kib": "[0-9]*' "$work/hostile.json" | grep -o '[0-9]*$') worst_seconds=$(grep -o '"worst_seconds": "[0-9.]*' "$work/hostile.json" | grep -o '[0-9.]*$')")

echo
echo "== median wall time per picture (s), peak resident memory (MiB)"
printf "%s\n" "${summary[@]}"
