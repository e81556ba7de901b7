# Sourced by the benches of the real window: the programs to run ("bins", the
# build's by default), a temporary session folder ("work") with HOME and the
# XDG folders, three files to read, and the largest embedded script ("asset").
build="${TREVALLION_BUILD_DIR:-$root/build}"
bins=("$@")
((${#bins[@]})) || bins=("$build/src/trevallion")
work="$(mktemp -d /tmp/trevallion-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/config" "$work/data" "$work/cache" "$work/runtime" "$work/tmp" "$work/out"
chmod 700 "$work/runtime"
asset_file="$(find -L "$build/config/ui-dist" -name '*.js' -printf '%s %p\n' | sort -n | tail -1 | cut -d' ' -f2-)"
asset="/${asset_file#"$build/config/ui-dist/"}"
for size in 153600 2097152 16777216; do head -c "$size" /dev/urandom >"$work/home/f$size.bin"; done
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/runtime" TMPDIR="$work/tmp" NO_AT_BRIDGE=1 TREVALLION_E2E_OUT="$work/out"
unset TREVALLION_DEV_URL TREVALLION_DIALOG_SCRIPT
