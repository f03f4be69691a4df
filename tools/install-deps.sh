#!/usr/bin/env bash
# Installs what the build and the tests need, once; quick when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libsqlite3-dev sqlite3 libssl-dev openssl
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-private-dev
  clang libclang-rt-14-dev clang-format
  dcmtk python3-pydicom python3-hl7
  # dciodvfy, which the interop tests ask whether every answered value is one of its VR.
  dicom3tools
  iproute2
  # systemd-analyze: the tests verify and score the units the manager writes.
  systemd
  # A desktop's fonts: fontconfig resolves the fixed font to Noto Sans Mono, whose fixed-pitch flag
  # is unset; the HL7 viewer's tests run against it.
  fonts-noto-mono
  # The fonts the dialogs' texts are measured in: the dialog face (DejaVu Sans) and, for Chinese,
  # Japanese and Korean, Noto CJK; without them fontconfig falls back to whatever a machine has.
  fonts-dejavu-core fonts-noto-cjk
  # The manager's desktop test: a display, a window manager, a notification area and the tools that
  # drive and look at them.
  xvfb openbox trayer xdotool x11-utils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
