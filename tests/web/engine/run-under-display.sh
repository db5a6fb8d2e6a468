#!/bin/sh
# Runs a web engine test program under a virtual display; without xvfb-run it runs as it is and
# skips when there is no display. The sandbox is off for tests only (CI runs them as root).
export QTWEBENGINE_DISABLE_SANDBOX=1
export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --no-sandbox"
export QT_QPA_PLATFORM=xcb
if command -v xvfb-run >/dev/null 2>&1; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
fi
exec "$@"
