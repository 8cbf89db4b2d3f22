#!/usr/bin/env bash
# Runs every test of a build (`make test`). Usage: test.sh BUILD_DIR JOBS
#
# The static checks (label lint: clang-tidy and the portability gate) only
# compute and share nothing with the other tests. They run beside them at the
# lowest priority, taking the processors the other tests leave idle while
# they wait on the webview, servers and deadlines, rather than after them.
# Their output follows the other tests' report.
set -uo pipefail

# The checks do the same on every machine: nothing that a clean machine's
# environment lacks may change what they do. Test selection and repetition,
# the switches of the shell and of the test programs, the toolkit's and the
# engine's settings, a display or bus of the session, and the locale are
# dropped; the tests set what they need themselves.
for name in $(compgen -e); do
  case "$name" in
    GTEST_* | CTEST_* | LV_* | LUMEVARDE_* | GTK_* | GDK_* | WEBKIT_* | JSC_* | GIO_* | \
      GSETTINGS_* | G_MESSAGES_* | NO_AT_BRIDGE | DISPLAY | WAYLAND_DISPLAY | XAUTHORITY | \
      DBUS_SESSION_BUS_ADDRESS | XDG_SESSION_TYPE | XDG_CURRENT_DESKTOP | LANGUAGE | LC_*)
      unset "$name"
      ;;
  esac
done
export LANG=C.UTF-8

build_dir=$(cd "$1" && pwd)
jobs=${2:-2}
lint_log=$(mktemp)
lint=
# An interrupted run ends the static checks too.
trap '[ -n "$lint" ] && kill -- "$lint" 2>/dev/null; rm -f "$lint_log"' EXIT

# From the tests/ folder, so that the two runs keep separate logs.
nice -n 19 ctest --test-dir "$build_dir/tests" -L lint --output-on-failure -j "$jobs" \
  >"$lint_log" 2>&1 &
lint=$!

status=0
(cd "$build_dir" && ctest -LE lint --output-on-failure -j "$jobs" --timeout 300) || status=1

wait "$lint" || status=1
echo "== static checks (label lint)"
cat "$lint_log"
exit $status
