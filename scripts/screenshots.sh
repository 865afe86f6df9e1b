#!/usr/bin/env bash
# Renders the documentation's screens offscreen into docs/screens/ on a
# 1366x768 and a 1920x1080 screen, and the editor at scale 2; fails when a
# window does not fit its screen.
#   scripts/screenshots.sh BUILD_DIR
set -euo pipefail
build_dir=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/docs/screens"
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
shoot() { # tag width height scale [args...]
    local tag=$1 width=$2 height=$3 scale=$4
    shift 4
    local home="$work/home-$tag"
    mkdir -p "$home"
    printf '{"screens":[{"name":"screen","x":0,"y":0,"width":%d,"height":%d,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]}\n' \
        "$width" "$height" >"$work/screen-$tag.json"
    echo "== $tag"
    (cd "$work" && HOME="$home" PATH="$root/tests/fake_ollama:$PATH" QT_SCALE_FACTOR="$scale" \
        QT_QPA_PLATFORM="offscreen:configfile=$work/screen-$tag.json" \
        "$build_dir/bin/quorvel-screenshots" "$out" "$tag" "$@") || status=1
}

shoot 1366x768 1366 768 1
shoot 1920x1080 1920 1080 1
# Scale 2 on a 2732x1536 panel: the same room as 1366x768, every pixel doubled.
shoot 1366x768@2x 2732 1536 2 --editor-only
exit $status
