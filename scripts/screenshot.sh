#!/usr/bin/env bash
# Regenerates docs/main-window.png: starts the built app on the offscreen
# platform with a few sample automations and lets it save a picture of its window.
set -euo pipefail
cd "$(dirname "$0")/.."
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.quorvel/automations" docs
for name in "Daily news digest" "Invoice extractor" "Summarise meeting notes" "Web page watcher"; do
  printf '{\n    "nodes": [],\n    "connections": []\n}' > "$home/.quorvel/automations/$name.json"
done
HOME="$home" QT_QPA_PLATFORM=offscreen QUORVEL_SCREENSHOT="$PWD/docs/main-window.png" ./build/bin/quorvel >/dev/null
echo "wrote docs/main-window.png"
