#!/usr/bin/env bash
# Screenshots of the about box, a dialog with the header strip, the network windows, the setup and
# HL7 tool dialogs, the main window with rows, the record editor and the HL7 viewer under Xvfb, in English (0),
# Hebrew (10) and Japanese (13), for a person to look at; then the manager program itself on a desktop
# with openbox and trayer (desktop-window-*: maximised, its icon in the title bar; desktop-tray-*: the
# icon in the tray with its tool tip), as the desktop test saves them. Installs Debian's xvfb, the
# desktop's programs and the CJK fonts when they are missing. The pictures go to the folder given (default build/screenshots); none is
# committed.
# Usage: tools/screenshot-dialogs.sh [build folder] [output folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/test}
out=${2:-build/screenshots}

missing=()
for p in xvfb xauth openbox trayer xdotool x11-utils fonts-noto-cjk; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build" --target dialog_screenshots
mkdir -p "$out"
for language in 0 10 13; do
  QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0 xvfb-run -a -s "-screen 0 1600x1024x24" \
    "$build/tests/manager/dialog_screenshots" "$language" "$out"
done
cmake --build "$build" --target tests_manager_desktop
RERAZ_SCREENSHOT_DIR="$out" ASAN_OPTIONS=detect_leaks=0 "$build/tests/manager/tests_manager_desktop" \
  --gtest_filter='Languages/*' >/dev/null
ls -1 "$out"/*.png
