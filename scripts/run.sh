#!/usr/bin/env bash
# `make run`: starts the shell. Without a display it runs the shell under Xvfb,
# waits until the main window has loaded, saves a screenshot to
# build/screenshot.png, prints that path and ends the shell.
set -euo pipefail
build_dir=${1:-build}
app="$build_dir/app/lumevarde"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$app"
fi

shot="$build_dir/screenshot.png"
log=$(mktemp)
display_file=$(mktemp)
cleanup() {
  [ -n "${app_pid:-}" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -f "$log" "$display_file"
}
trap cleanup EXIT

exec 3>"$display_file"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$display_file" ] && break
  sleep 0.1
done
export DISPLAY=":$(head -n1 "$display_file")"

LUMEVARDE_LOG=debug "$app" 2>"$log" &
app_pid=$!

# The main window has loaded when the shell reports a finished load of `main`
# (the web application, or the page that says it cannot be reached).
for _ in $(seq 600); do
  if grep -q 'window `main` loaded' "$log"; then break; fi
  if ! kill -0 "$app_pid" 2>/dev/null; then
    echo "the shell ended before its window loaded:" >&2
    cat "$log" >&2
    exit 1
  fi
  sleep 0.1
done
grep -q 'window `main` loaded' "$log" || { echo "the main window did not load within 60 s" >&2; exit 1; }
# One more frame so that the page is painted, not only loaded.
sleep 1
import -window root "$shot"
echo "$(cd "$(dirname "$shot")" && pwd)/$(basename "$shot")"
