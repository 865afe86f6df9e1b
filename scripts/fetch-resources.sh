#!/usr/bin/env bash
# Regenerates the committed resource files under assets/ from their npm packages:
#   assets/icons/{name}.svg   Feather icons (npm feather-icons, MIT), stroke recoloured white
#                             (plus a few grey {name}-dim.svg copies used by qss/dark.qss)
#   assets/icons/favicon.png  the application icon, rendered from packaging/icons/scalable/apps/quorvel.svg
#                             (as are the desktop's icon sizes, packaging/icons/NxN/apps/quorvel.png)
#   assets/icons/LICENSE      Feather's MIT licence
#   assets/fonts/Poppins-{Regular,Medium,SemiBold}.ttf  (npm @expo-google-fonts/poppins)
#   assets/fonts/OFL.txt      the fonts' SIL Open Font License with the Poppins copyright
#
# The build never runs this: its output is committed. Run it by hand after changing the
# icon list or the package versions in scripts/resources/package.json, then commit assets/.
# Needs: node + npm (registry access), and rsvg-convert (Debian: librsvg2-bin) for the favicon.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PKG_DIR="$ROOT/scripts/resources"
ICON_DIR="$ROOT/assets/icons"
FONT_DIR="$ROOT/assets/fonts"

# Icons the application uses, then a few more kept ready for later work.
ICONS=(
    home file-text clock terminal activity package database plus download upload x info
    plus-circle file play bar-chart-2 folder globe type cpu bell
    trash-2 edit-2 copy search filter refresh-cw settings save square check alert-triangle
    chevron-down chevron-up external-link calendar pause zap code layers git-branch list grid
)
# Grey copies ({name}-dim.svg) for the style sheet's disabled arrows.
DIM_ICONS=(chevron-down chevron-up)
DIM_COLOUR="#6d6d6d"

for tool in node npm rsvg-convert; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        hint=""
        [[ "$tool" == rsvg-convert ]] && hint=" (Debian: apt-get install librsvg2-bin)"
        echo "fetch-resources: '$tool' not found$hint" >&2
        exit 1
    fi
done

# Packages go into a scratch directory, so no node_modules is left in the tree. Exact
# versions come from the lock file when it exists; no install scripts run.
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
cp "$PKG_DIR/package.json" "$WORK/"
if [[ -f "$PKG_DIR/package-lock.json" ]]; then
    cp "$PKG_DIR/package-lock.json" "$WORK/"
    (cd "$WORK" && npm ci --ignore-scripts --no-audit --no-fund)
else
    (cd "$WORK" && npm install --ignore-scripts --no-audit --no-fund)
    cp "$WORK/package-lock.json" "$PKG_DIR/package-lock.json"
fi
NM="$WORK/node_modules"

mkdir -p "$ICON_DIR" "$FONT_DIR"

# --- icons -------------------------------------------------------------------------------
FEATHER="$NM/feather-icons/dist/icons"
for name in "${ICONS[@]}"; do
    src="$FEATHER/$name.svg"
    if [[ ! -f "$src" ]]; then
        echo "fetch-resources: feather-icons has no icon '$name'" >&2
        exit 1
    fi
    if ! grep -q 'stroke="currentColor"' "$src"; then
        echo "fetch-resources: icon '$name' has no stroke=\"currentColor\" to recolour" >&2
        exit 1
    fi
    # Qt's SVG renderer has no CSS colour context, so currentColor must become a real colour.
    sed 's/stroke="currentColor"/stroke="#ffffff"/g' "$src" > "$ICON_DIR/$name.svg"
    # One trailing newline, so the committed files diff cleanly.
    [[ -n "$(tail -c1 "$ICON_DIR/$name.svg")" ]] && echo >> "$ICON_DIR/$name.svg"
done
for name in "${DIM_ICONS[@]}"; do
    sed "s/stroke=\"#ffffff\"/stroke=\"$DIM_COLOUR\"/g" "$ICON_DIR/$name.svg" > "$ICON_DIR/$name-dim.svg"
done
cp "$NM/feather-icons/LICENSE" "$ICON_DIR/LICENSE"

# --- favicon and the desktop's icon sizes, from the logo (a small node graph on the app's
# dark palette) kept in packaging/icons/scalable/apps/quorvel.svg ---------------------------
LOGO_SVG="$ROOT/packaging/icons/scalable/apps/quorvel.svg"
rsvg-convert --width 256 --height 256 --format png --output "$ICON_DIR/favicon.png" "$LOGO_SVG"
for size in 48 64 128 256; do
    mkdir -p "$ROOT/packaging/icons/${size}x${size}/apps"
    rsvg-convert --width "$size" --height "$size" --format png \
        --output "$ROOT/packaging/icons/${size}x${size}/apps/quorvel.png" "$LOGO_SVG"
done

# --- fonts -------------------------------------------------------------------------------
POPPINS="$NM/@expo-google-fonts/poppins"
cp "$POPPINS/400Regular/Poppins_400Regular.ttf"   "$FONT_DIR/Poppins-Regular.ttf"
cp "$POPPINS/500Medium/Poppins_500Medium.ttf"     "$FONT_DIR/Poppins-Medium.ttf"
cp "$POPPINS/600SemiBold/Poppins_600SemiBold.ttf" "$FONT_DIR/Poppins-SemiBold.ttf"
# The package's font licence is the OFL 1.1 text headed by the Poppins copyright line.
cp "$POPPINS/LICENSE_FONT" "$FONT_DIR/OFL.txt"

echo "fetch-resources: ${#ICONS[@]}+${#DIM_ICONS[@]} icons, favicon.png and 3 fonts written under $ROOT/assets"
