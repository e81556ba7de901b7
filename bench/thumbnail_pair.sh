#!/usr/bin/env bash
# The thumbnail job against vipsthumbnail, format by format, on the same
# 6000 x 4000 pictures (bench/pictures.sh): bench/thumbnail_pair.cpp (the
# picture library alone, one job per process) against
# `vipsthumbnail --size 800x800` writing the same format (WebP lossless, as the
# import writes it). Each pair under hyperfine (7 runs after a warm-up, the two
# commands in one call), peak memory from /usr/bin/time. With
# THUMBNAIL_PAIR_ANIMATED=1 also a 700 MB animated GIF (130 frames of
# 2000 x 2000 grey noise; a few minutes to make).
#
#   bench/thumbnail_pair.sh [BUILD_DIR]      (default: build)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
build="${1:-$root/build}"
pair="$build/bench/thumbnail_pair"
for tool in vips vipsthumbnail hyperfine /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup installs it)"; exit 1; }
done
cmake --build "$build" --target thumbnail_pair -j "$(nproc)" >/dev/null

work="$(mktemp -d /tmp/thumbnail-pair.XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/pics" "$work/ours" "$work/theirs"

# shellcheck source=bench/pictures.sh
source "$here/pictures.sh"
picture 0 "$work/mix.v"
eight_bit "$work/mix.v" "$work/srgb.v"
vips jpegsave "$work/srgb.v" "$work/pics/photo.jpg" --Q 90
vips gifsave "$work/srgb.v" "$work/pics/photo.gif"
vips webpsave "$work/srgb.v" "$work/pics/photo.webp" --Q 90
vips webpsave "$work/srgb.v" "$work/pics/lossless.webp" --lossless
vips tiffsave "$work/srgb.v" "$work/pics/photo.tif"
vips pngsave "$work/srgb.v" "$work/pics/photo.png"
rm -f "$work"/*.v
if [[ "${THUMBNAIL_PAIR_ANIMATED:-0}" == 1 ]]; then
  vips gaussnoise "$work/n.v" 2000 260000 --sigma 60 --mean 128
  vips cast "$work/n.v" "$work/u.v" uchar
  vips copy "$work/u.v" "$work/g.v" --interpretation b-w
  vips gifsave "$work/g.v" "$work/pics/animated.gif" --page-height 2000
  rm -f "$work"/*.v
fi

for file in "$work"/pics/*; do
  name="$(basename "$file")"
  ext="${name##*.}"
  options=""
  [[ "$ext" == webp ]] && options="[lossless]"
  theirs="vipsthumbnail --size 800x800 $file -o $work/theirs/%s.$ext$options"
  echo "== $name ($(stat -c %s "$file") bytes)"
  hyperfine --warmup 1 --runs 7 -N -n ours "$pair $work/ours $file" -n vipsthumbnail "$theirs" |
    grep -E "Time|±|faster|ours|vipsthumbnail" || true
  # shellcheck disable=SC2086
  echo "peak KiB: ours $(/usr/bin/time -f %M "$pair" "$work/ours" "$file" 2>&1 >/dev/null | tail -1)," \
    "vipsthumbnail $(/usr/bin/time -f %M $theirs 2>&1 >/dev/null | tail -1)"
done
