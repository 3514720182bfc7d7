#!/usr/bin/env bash
# Takes the screenshots of velmconf shown in the README: the main window and every page of
# the user dialog, rendered under Xvfb into docs/images/. Not part of `make test`.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/screenshots"
out="${1:-$root/docs/images}"

VELMORA_SCREENSHOTS=1 "$root/scripts/bootstrap"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target editor_screenshots -j "$(nproc)"

# A fixed screen and a plain environment, so the pictures do not depend on the desktop the
# script happens to run from.
xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" \
  env -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb QT_QPA_PLATFORMTHEME= QT_STYLE_OVERRIDE=Fusion LC_ALL=C.UTF-8 \
  "$build/bin/editor_screenshots" "$out"
