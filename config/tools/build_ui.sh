#!/usr/bin/env bash
# Builds the front-end once per state of its sources and points a build
# folder at the result:
#   build_ui.sh UI_DIR CACHE_DIR LINK
# CACHE_DIR/<hash>/ holds the output for the hash of ui/'s sources, lock file and
# configuration; LINK becomes a symbolic link to it. Build folders that ask for
# the same state share one output, and one build runs at a time.
set -euo pipefail
ui="$1" cache="$2" link="$3"

if [[ ! -x "$ui/node_modules/.bin/tsc" || ! -x "$ui/node_modules/.bin/vite" ]]; then
  echo "The front-end's npm packages are not installed (ui/node_modules): run scripts/setup first." >&2
  exit 1
fi

# Everything that changes the output; node_modules follows from the lock file.
hash="$(cd "$ui" && {
  find src public -type f -print0 2>/dev/null
  find . -maxdepth 1 -type f \( -name '*.html' -o -name '*.json' -o -name '*.ts' -o -name '*.js' \) -print0
} | LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum | cut -c1-16)"
out="$cache/$hash"

mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9
if [[ ! -f "$out/index.html" ]]; then
  tmp="$(mktemp -d "$cache/.building.XXXXXX")"
  trap 'rm -rf "$tmp"' EXIT
  (cd "$ui" && npm run build --silent -- --outDir "$tmp" --emptyOutDir)
  chmod 755 "$tmp"
  rm -rf "$out"
  mv "$tmp" "$out"
  trap - EXIT
  # Keep the newest few states; older ones are rebuilt if ever asked for again.
  find "$cache" -mindepth 1 -maxdepth 1 -type d ! -name '.*' -printf '%T@ %p\n' | sort -rn | tail -n +4 | cut -d' ' -f2- |
    xargs -r rm -rf
fi
touch "$out"
# A build folder made before the shared output holds a folder here.
[[ -d "$link" && ! -L "$link" ]] && rm -rf "$link"
ln -sfn "$out" "$link.tmp"
mv -T "$link.tmp" "$link"
