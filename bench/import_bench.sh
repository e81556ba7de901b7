#!/usr/bin/env bash
# Picture import against two anchors on the same 24-megapixel JPEGs:
#   upload_pictures (bench/import_bench.cpp, one call for all pictures)
#   vipsthumbnail --size 800x800
#   ImageMagick convert -filter Lanczos -resize 800x800
# Reports wall time per picture (hyperfine, median) and peak resident memory
# (/usr/bin/time) for 1 and N pictures per run.
#
#   bench/import_bench.sh [BUILD_DIR] [N]      (defaults: build, 8)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
build="${1:-$root/build}"
n="${2:-8}"
bench="$build/bench/import_bench"
convert=/usr/bin/convert
for tool in vips vipsthumbnail hyperfine "$convert" /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup installs it)"; exit 1; }
done
if [[ ! -x "$bench" ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target import_bench -j "$(nproc)" >/dev/null
fi

work="$(mktemp -d /tmp/import-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/pics" "$work/out"

# Photo-like pictures: soft colour noise over a gradient, 6000 x 4000, quality 90.
echo "generating $n pictures of 6000 x 4000 ..."
for ((i = 0; i < n; i++)); do
  for b in 0 1 2; do
    vips gaussnoise "$work/n$b.v" 6000 4000 --sigma 45 --mean 120 --seed $((i * 3 + b))
    vips gaussblur "$work/n$b.v" "$work/s$b.v" 1.8
  done
  vips bandjoin "$work/s0.v $work/s1.v $work/s2.v" "$work/rgb.v"
  vips cast "$work/rgb.v" "$work/u8.v" uchar
  vips copy "$work/u8.v" "$work/srgb.v" --interpretation srgb
  vips jpegsave "$work/srgb.v" "$work/pics/p$i.jpg" --Q 90
  rm -f "$work"/*.v
done
vips black "$work/mark0.v" 1200 300 --bands 4
vips linear "$work/mark0.v" "$work/mark1.v" "1 1 1 1" "255 255 255 160"
vips cast "$work/mark1.v" "$work/mark.v" uchar
vips copy "$work/mark.v" "$work/watermark.png" --interpretation srgb
rm -f "$work"/*.v

one="$work/pics/p0.jpg"
all=("$work"/pics/p*.jpg)
convert_all="for f in ${all[*]}; do $convert \$f -filter Lanczos -resize 800x800 $work/out/\$(basename \$f); done"

echo
echo "== wall time, 1 picture per run"
hyperfine -N --warmup 2 --runs 10 --export-csv "$work/one.csv" \
  -n upload_pictures "$bench $one" \
  -n "upload_pictures+watermark" "$bench --watermark $work/watermark.png $one" \
  -n vipsthumbnail "vipsthumbnail --size 800x800 $one -o $work/out/%s.jpg" \
  -n convert "$convert $one -filter Lanczos -resize 800x800 $work/out/c.jpg"

echo
echo "== wall time, $n pictures per run"
hyperfine --warmup 1 --runs 5 --export-csv "$work/all.csv" \
  -n upload_pictures "$bench ${all[*]}" \
  -n "upload_pictures+watermark" "$bench --watermark $work/watermark.png ${all[*]}" \
  -n vipsthumbnail "vipsthumbnail --size 800x800 ${all[*]} -o $work/out/%s.jpg" \
  -n convert "$convert_all"

peak() {  # command... -> peak RSS in MiB
  /usr/bin/time -f "%M" -o "$work/rss" "$@" >/dev/null 2>&1
  echo $(($(cat "$work/rss") / 1024))
}
# 3N distinct names (links to the N pictures) to see whether memory keeps growing.
many=()
for ((i = 0; i < 3 * n; i++)); do
  ln -s "${all[i % n]}" "$work/pics/link$i.jpg"
  many+=("$work/pics/link$i.jpg")
done

echo
echo "== peak resident memory (MiB) by pictures per run"
printf "%-28s %8s %8s %8s\n" "" 1 "$n" "$((3 * n))"
printf "%-28s %8s %8s %8s\n" upload_pictures "$(peak "$bench" "$one")" "$(peak "$bench" "${all[@]}")" \
  "$(peak "$bench" "${many[@]}")"
printf "%-28s %8s %8s %8s\n" "upload_pictures+watermark" "$(peak "$bench" --watermark "$work/watermark.png" "$one")" \
  "$(peak "$bench" --watermark "$work/watermark.png" "${all[@]}")" \
  "$(peak "$bench" --watermark "$work/watermark.png" "${many[@]}")"
printf "%-28s %8s %8s %8s\n" vipsthumbnail "$(peak vipsthumbnail --size 800x800 "$one" -o "$work/out/%s.jpg")" \
  "$(peak vipsthumbnail --size 800x800 "${all[@]}" -o "$work/out/%s.jpg")" \
  "$(peak vipsthumbnail --size 800x800 "${many[@]}" -o "$work/out/%s.jpg")"
printf "%-28s %8s %8s %8s\n" "convert (one process each)" \
  "$(peak "$convert" "$one" -filter Lanczos -resize 800x800 "$work/out/c.jpg")" - -

echo
echo "== ratios (median wall time per picture)"
ratios() {  # csv, pictures per run
  awk -F, -v count="$2" 'NR > 1 { t[$1] = $4 / count }
    END {
      up = t["upload_pictures"]; vt = t["vipsthumbnail"]; cv = t["convert"]
      printf "%d per run: upload %.3f s, +watermark %.3f s, vipsthumbnail %.3f s, convert %.3f s; ", count, up, t["upload_pictures+watermark"], vt, cv
      printf "upload/vipsthumbnail %.2fx, convert/upload %.2fx\n", up / vt, cv / up
    }' "$1"
}
ratios "$work/one.csv" 1
ratios "$work/all.csv" "$n"
