#!/usr/bin/env bash
# Makes the installed desktop entry the handler of lumevarde: links, and
# refreshes the desktop's caches. Called by `make install` with the prefix.
# Every tool here is optional: a missing or failing one never fails the
# install, it only leaves that registration to the desktop.
set -u

prefix="${1:-/usr/local}"
root="${DESTDIR:-}"
applications="$root$prefix/share/applications"
icons="$root$prefix/share/icons/hicolor"

have() { command -v "$1" >/dev/null 2>&1; }

if [ ! -f "$applications/lumevarde.desktop" ]; then
  echo "register.sh: no $applications/lumevarde.desktop; nothing to register" >&2
  exit 0
fi

if have update-desktop-database; then
  update-desktop-database -q "$applications" || echo "register.sh: update-desktop-database failed" >&2
fi
# The default handler is a per-user setting; it is written for the user who
# installs, and only for a real install (not into a staging DESTDIR).
if [ -z "$root" ] && have xdg-mime; then
  xdg-mime default lumevarde.desktop x-scheme-handler/lumevarde ||
    echo "register.sh: xdg-mime could not set the default handler" >&2
fi
if have gtk-update-icon-cache && [ -d "$icons" ]; then
  gtk-update-icon-cache -q -t -f "$icons" >/dev/null 2>&1 || true
fi
exit 0
