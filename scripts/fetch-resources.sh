#!/usr/bin/env bash
# Regenerates the committed resource files under assets/ from their npm packages:
#   assets/icons/{name}.svg   Feather icons (npm feather-icons, MIT), stroke recoloured white
#                             (plus a few grey {name}-dim.svg copies used by qss/dark.qss)
#   assets/icons/favicon.png  the application icon, rendered from the SVG below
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
FAVICON_SVG="$WORK/favicon.svg"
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

# --- favicon: a small node graph (three nodes, two links) on the app's dark palette ------
cat > "$FAVICON_SVG" <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <defs>
    <linearGradient id="bg" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#2d2d30"/>
      <stop offset="1" stop-color="#1e1e1e"/>
    </linearGradient>
    <linearGradient id="node" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#1c97ea"/>
      <stop offset="1" stop-color="#007acc"/>
    </linearGradient>
  </defs>
  <rect x="8" y="8" width="240" height="240" rx="52" fill="url(#bg)" stroke="#007acc" stroke-width="8"/>
  <g fill="none" stroke="#e0e0e0" stroke-width="10" stroke-linecap="round">
    <path d="M104 128 C 132 128, 128 78, 156 78"/>
    <path d="M104 128 C 132 128, 128 178, 156 178"/>
  </g>
  <rect x="40" y="100" width="64" height="56" rx="14" fill="url(#node)"/>
  <rect x="156" y="52" width="64" height="52" rx="14" fill="#0e639c"/>
  <rect x="156" y="152" width="64" height="52" rx="14" fill="#0e639c"/>
  <g fill="#e0e0e0">
    <circle cx="104" cy="128" r="9"/>
    <circle cx="156" cy="78" r="9"/>
    <circle cx="156" cy="178" r="9"/>
  </g>
</svg>
SVG
rsvg-convert --width 256 --height 256 --format png --output "$ICON_DIR/favicon.png" "$FAVICON_SVG"

# --- fonts -------------------------------------------------------------------------------
POPPINS="$NM/@expo-google-fonts/poppins"
cp "$POPPINS/400Regular/Poppins_400Regular.ttf"   "$FONT_DIR/Poppins-Regular.ttf"
cp "$POPPINS/500Medium/Poppins_500Medium.ttf"     "$FONT_DIR/Poppins-Medium.ttf"
cp "$POPPINS/600SemiBold/Poppins_600SemiBold.ttf" "$FONT_DIR/Poppins-SemiBold.ttf"
# The package's font licence is the OFL 1.1 text headed by the Poppins copyright line.
cp "$POPPINS/LICENSE_FONT" "$FONT_DIR/OFL.txt"

echo "fetch-resources: ${#ICONS[@]}+${#DIM_ICONS[@]} icons, favicon.png and 3 fonts written under $ROOT/assets"
