#!/usr/bin/env bash
# Regenerates docs/main-window.png: starts the built app on the offscreen
# platform with a few sample automations and lets it save a picture of its window.
set -euo pipefail
cd "$(dirname "$0")/.."
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.quorvel/automations" docs
cfg="$home/screen.json"
echo '{"screens":[{"name":"s1","x":0,"y":0,"width":1600,"height":1000,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]}' > "$cfg"
for name in "Daily news digest" "Invoice extractor" "Summarise meeting notes" "Web page watcher"; do
  printf '{\n    "nodes": [],\n    "connections": []\n}' > "$home/.quorvel/automations/$name.json"
done
HOME="$home" QT_QPA_PLATFORM="offscreen:configfile=$cfg" QUORVEL_SCREENSHOT="$PWD/docs/main-window.png" ./build/bin/quorvel >/dev/null
echo "wrote docs/main-window.png"
