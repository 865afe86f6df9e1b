#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Quorvel needs.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 qt6-qpa-plugins
  libqt6sql6 libqt6sql6-sqlite
  libgl-dev libxkbcommon-dev libfontconfig-dev
  rapidjson-dev libzip-dev libstatgrab-dev
  python3 zip unzip
  fonts-dejavu-core fonts-noto-color-emoji
  # Packaging and its checks: make package, make install-check.
  dpkg-dev file desktop-file-utils appstream lintian man-db
)

# `install-deps.sh fuzz`: also Clang and its libFuzzer runtime, for make fuzz.
if [ "${1:-}" = "fuzz" ]; then
  PACKAGES+=(clang libclang-rt-dev)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
