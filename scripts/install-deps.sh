#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Ostrel needs.
# Idempotent: packages already present are left alone, and apt is not touched then.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  clang libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libpugixml-dev libcurl4-openssl-dev libdw-dev libelf-dev
  libsqlite3-dev libical-dev libicu-dev libsecret-1-dev tzdata
  dbus-daemon dbus-bin gnome-keyring libsecret-tools
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-icalendar python3-dateutil openssl ca-certificates xvfb xauth
  radicale
  xdg-utils fonts-liberation2
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
