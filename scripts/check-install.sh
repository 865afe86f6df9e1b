#!/usr/bin/env bash
# Checks Quorvel as installed, not as built: the build folder's install rules
# are staged into a temporary prefix with DESTDIR, and from there, in another
# working directory with a fresh home directory and no display (offscreen):
#   - the files a desktop needs are there, and pass desktop-file-validate,
#     appstreamcli validate and man's own checks;
#   - quorvel --version and quorvel-run --version answer;
#   - quorvel-run runs a sample automation, given by path and by name;
#   - quorvel starts, finds its resources and fonts, paints its window and quits;
#   - the Debian package, when `make package` built it, is clean of lintian errors.
# Usage: scripts/check-install.sh [BUILD_DIR]   (make install-check builds what it needs first)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)

bash scripts/install-deps.sh
cmake --build "$build" --target quorvel quorvel-run quorvel_packaging

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "check-install: FAILED: $*" >&2
    exit 1
}
step() { echo "check-install: $*"; }

version=$(sed -n 's/^project(Quorvel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no project version in CMakeLists.txt"

step "staging the install in $work/stage"
DESTDIR="$work/stage" cmake --install "$build" --prefix /usr >/dev/null
prefix="$work/stage/usr"

for f in bin/quorvel bin/quorvel-run \
    share/quorvel/qss/dark.qss share/quorvel/assets/icons/favicon.png share/quorvel/assets/icons/home.svg \
    share/quorvel/assets/fonts/Poppins-Regular.ttf share/quorvel/assets/models_logo/llama.png \
    share/applications/quorvel.desktop share/metainfo/quorvel.metainfo.xml \
    share/icons/hicolor/scalable/apps/quorvel.svg \
    share/man/man1/quorvel.1.gz share/man/man1/quorvel-run.1.gz \
    share/doc/quorvel/copyright share/doc/quorvel/changelog.gz; do
    [ -f "$prefix/$f" ] || fail "not installed: $f"
done
for size in 48 64 128 256; do
    png="$prefix/share/icons/hicolor/${size}x${size}/apps/quorvel.png"
    file "$png" | grep -q "PNG image data, $size x $size" || fail "icon of ${size}x${size}: $(file "$png")"
done

step "validating the desktop entry, the metainfo and the manual pages"
desktop-file-validate "$prefix/share/applications/quorvel.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$prefix/share/metainfo/quorvel.metainfo.xml" || fail "appstreamcli validate"
grep -q "<release version=\"$version\"" "$prefix/share/metainfo/quorvel.metainfo.xml" \
    || fail "the metainfo's release is not $version"
for page in quorvel quorvel-run; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z \
        "$prefix/share/man/man1/$page.1.gz" 2>&1 >/dev/null) || fail "man $page"
    [ -z "$warnings" ] || fail "man $page: $warnings"
done

# Another working directory, a home directory of its own, no ollama on the search path.
home="$work/home"
elsewhere="$work/elsewhere"
mkdir -p "$home" "$elsewhere"
path=""
IFS=: read -r -a path_dirs <<<"$PATH"
for dir in "${path_dirs[@]}"; do
    [ -e "$dir/ollama" ] || path="${path:+$path:}$dir"
done
run_installed() {
    (cd "$elsewhere" && env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" PATH="$path" QT_QPA_PLATFORM=offscreen "$@")
}

step "--version"
[ "$(run_installed "$prefix/bin/quorvel" --version)" = "quorvel $version" ] || fail "quorvel --version"
[ "$(run_installed "$prefix/bin/quorvel-run" --version)" = "quorvel-run $version" ] || fail "quorvel-run --version"

step "quorvel-run on a sample automation"
cat >"$elsewhere/sample.json" <<'JSON'
{
    "nodes": [
        {"id": "a", "name": "Source", "position": [0, 0], "code": "outputs = {'n': 20}", "outputs": {}},
        {"id": "b", "name": "Double", "position": [240, 0], "code": "outputs = {'twice': n * 2 + 2}", "outputs": {}}
    ],
    "connections": [
        {"from_node_id": "a", "from_port_type": "output", "to_node_id": "b", "to_port_type": "input"}
    ]
}
JSON
mkdir -p "$home/.quorvel/automations"
cp "$elsewhere/sample.json" "$home/.quorvel/automations/Sample run.json"
run_installed timeout 120 "$prefix/bin/quorvel-run" sample.json >"$work/run.out" 2>&1 \
    || fail "quorvel-run sample.json: $(cat "$work/run.out")"
run_installed timeout 120 "$prefix/bin/quorvel-run" "Sample run" >>"$work/run.out" 2>&1 \
    || fail "quorvel-run 'Sample run': $(cat "$work/run.out")"
for f in "$elsewhere/sample.json" "$home/.quorvel/automations/Sample run.json"; do
    python3 - "$f" <<'PY' || fail "outputs not saved in $f"
import json, sys
nodes = {n["id"]: n for n in json.load(open(sys.argv[1]))["nodes"]}
assert nodes["b"]["outputs"] == {"twice": 42}, nodes["b"]["outputs"]
PY
done

step "quorvel offscreen: resources, fonts, its window"
rm -rf "$home/.quorvel"
run_installed env QUORVEL_SCREENSHOT="$work/window.png" timeout 120 "$prefix/bin/quorvel" \
    >"$work/app.out" 2>&1 || fail "quorvel did not start and quit cleanly: $(cat "$work/app.out")"
for font in Poppins-Regular.ttf Poppins-Medium.ttf Poppins-SemiBold.ttf; do
    grep -qx "\[OK\] Loaded font: $font" "$work/app.out" || fail "font $font not loaded: $(cat "$work/app.out")"
done
if grep -E '^\[(WARN|ERROR)\]|^Error: resources' "$work/app.out"; then
    fail "quorvel complained at start"
fi
[ -s "$work/window.png" ] || fail "quorvel painted no window"
[ -d "$home/.quorvel/automations" ] || fail "quorvel made no data directory in the fresh home"

deb=$(ls -t "$build"/quorvel_"$version"_*.deb 2>/dev/null | head -n 1 || true)
if [ -n "$deb" ]; then
    step "lintian $(basename "$deb")"
    lintian --fail-on error "$deb" || fail "lintian found errors in $deb"
else
    step "no package in $build (make package builds one): lintian skipped"
fi
step "all passed"
