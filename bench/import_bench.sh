#!/usr/bin/env bash
# Picture import against its anchors on the same 24-megapixel pictures (6000 x 4000;
# soft colour noise over a gradient, with hard-edged blocks):
#   upload_pictures (bench/import_bench.cpp, one call for all pictures of a run)
#   vipsthumbnail --size 800x800 (for WebP writing lossless WebP, as the import does)
#   ImageMagick convert -filter Lanczos -resize 800x800
# Rows: JPEG at 1, N, 3N and 100 pictures per run; WebP and 16-bit PNG at 1 picture
# per run. Wall time per picture from hyperfine (median, whole processes), peak
# resident memory from /usr/bin/time. Runs beyond N pictures use links to the N
# files under other names. The last lines ("import-time ...", "import-rss ...")
# are read by figures_table.mjs.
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

# shellcheck source=bench/pictures.sh
source "$here/pictures.sh"

echo "generating $n JPEGs, one WebP and one 16-bit PNG of 6000 x 4000 ..."
for ((i = 0; i < n; i++)); do
  picture $((i * 3)) "$work/mix.v"
  eight_bit "$work/mix.v" "$work/srgb.v"
  vips jpegsave "$work/srgb.v" "$work/pics/p$i.jpg" --Q 90
  if ((i == 0)); then
    vips webpsave "$work/srgb.v" "$work/pics/w0.webp" --Q 90
    sixteen_bit "$work/mix.v" "$work/rgb16.v"
    vips pngsave "$work/rgb16.v" "$work/pics/d0.png"
  fi
  rm -f "$work"/*.v
done
vips black "$work/mark0.v" 1200 300 --bands 4
vips linear "$work/mark0.v" "$work/mark1.v" "1 1 1 1" "255 255 255 160"
vips cast "$work/mark1.v" "$work/mark.v" uchar
vips copy "$work/mark.v" "$work/watermark.png" --interpretation srgb
rm -f "$work"/*.v

# count -> that many JPEG names (the N files, then links to them)
jpegs() {
  local list=()
  for ((i = 0; i < $1; i++)); do
    if ((i < n)); then
      list+=("$work/pics/p$i.jpg")
    else
      [[ -e "$work/pics/link$i.jpg" ]] || ln -s "$work/pics/p$((i % n)).jpg" "$work/pics/link$i.jpg"
      list+=("$work/pics/link$i.jpg")
    fi
  done
  echo "${list[*]}"
}
webps() {
  local list=("$work/pics/w0.webp")
  for ((i = 1; i < $1; i++)); do
    [[ -e "$work/pics/w$i.webp" ]] || ln -s "$work/pics/w0.webp" "$work/pics/w$i.webp"
    list+=("$work/pics/w$i.webp")
  done
  echo "${list[*]}"
}

peak() {  # command... -> peak RSS in MiB
  /usr/bin/time -f "%M" -o "$work/rss" "$@" >/dev/null 2>&1
  echo $(($(cat "$work/rss") / 1024))
}
median_per_picture() {  # csv name count
  awk -F, -v name="$2" -v count="$3" 'NR > 1 && $1 == name { printf "%.4f", $4 / count }' "$1"
}

summary=()
batches=(1 "$n" $((3 * n)) 100)
for count in "${batches[@]}"; do
  read -r -a files <<<"$(jpegs "$count")"
  runs=10
  ((count > 1)) && runs=5
  ((count >= 100)) && runs=3
  convert_all="for f in ${files[*]}; do $convert \$f -filter Lanczos -resize 800x800 $work/out/c.jpg; done"
  echo
  echo "== JPEG, wall time, $count pictures per run"
  extra=()
  ((count <= n)) && extra=(-n convert "$convert_all")
  hyperfine --warmup 1 --runs "$runs" --export-csv "$work/jpeg$count.csv" \
    -n upload_pictures "$bench ${files[*]}" \
    -n "upload_pictures+watermark" "$bench --watermark $work/watermark.png ${files[*]}" \
    -n vipsthumbnail "vipsthumbnail --size 800x800 ${files[*]} -o $work/out/%s.jpg" \
    "${extra[@]}"
  csv="$work/jpeg$count.csv"
  line="import-time jpeg $count upload=$(median_per_picture "$csv" upload_pictures "$count")"
  line+=" watermark=$(median_per_picture "$csv" upload_pictures+watermark "$count")"
  line+=" vipsthumbnail=$(median_per_picture "$csv" vipsthumbnail "$count")"
  ((count <= n)) && line+=" convert=$(median_per_picture "$csv" convert "$count")"
  summary+=("$line")
  line="import-rss jpeg $count upload=$(peak "$bench" "${files[@]}")"
  line+=" watermark=$(peak "$bench" --watermark "$work/watermark.png" "${files[@]}")"
  line+=" vipsthumbnail=$(peak vipsthumbnail --size 800x800 "${files[@]}" -o "$work/out/%s.jpg")"
  ((count == 1)) && line+=" convert=$(peak "$convert" "${files[0]}" -filter Lanczos -resize 800x800 "$work/out/c.jpg")"
  summary+=("$line")
done

for count in 1 "$n"; do
  read -r -a files <<<"$(webps "$count")"
  echo
  echo "== WebP (lossless thumbnails), wall time, $count pictures per run"
  hyperfine --warmup 1 --runs 5 --export-csv "$work/webp$count.csv" \
    -n upload_pictures "$bench ${files[*]}" \
    -n vipsthumbnail "vipsthumbnail --size 800x800 ${files[*]} -o $work/out/%s.webp[lossless]"
  csv="$work/webp$count.csv"
  summary+=("import-time webp $count upload=$(median_per_picture "$csv" upload_pictures "$count") vipsthumbnail=$(median_per_picture "$csv" vipsthumbnail "$count")")
  summary+=("import-rss webp $count upload=$(peak "$bench" "${files[@]}") vipsthumbnail=$(peak vipsthumbnail --size 800x800 "${files[@]}" -o "$work/out/%s.webp[lossless]")")
done

png="$work/pics/d0.png"
echo
echo "== 16-bit PNG, wall time, 1 picture per run"
hyperfine --warmup 1 --runs 5 --export-csv "$work/png16.csv" \
  -n upload_pictures "$bench $png" \
  -n vipsthumbnail "vipsthumbnail --size 800x800 $png -o $work/out/%s.png" \
  -n convert "$convert $png -filter Lanczos -resize 800x800 $work/out/c.png"
csv="$work/png16.csv"
summary+=("import-time png16 1 upload=$(median_per_picture "$csv" upload_pictures 1) vipsthumbnail=$(median_per_picture "$csv" vipsthumbnail 1) convert=$(median_per_picture "$csv" convert 1)")
summary+=("import-rss png16 1 upload=$(peak "$bench" "$png") vipsthumbnail=$(peak vipsthumbnail --size 800x800 "$png" -o "$work/out/%s.png") convert=$(peak "$convert" "$png" -filter Lanczos -resize 800x800 "$work/out/c.png")")

echo
echo "== per picture: median wall time (s) and peak resident memory (MiB)"
printf "%s\n" "${summary[@]}"
