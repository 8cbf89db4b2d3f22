#!/usr/bin/env bash
# Runs after every other test: fails when a process that a test of this run
# started is still running, and ends it. Each test process and all it starts
# carry LV_TEST_RUN=<build directory> in their environment.
set -u
marker="LV_TEST_RUN=$1"

leftovers() {
    local dir pid
    for dir in /proc/[0-9]*; do
        pid=${dir#/proc/}
        [ "$pid" = "$$" ] && continue
        grep -qzx -- "$marker" "$dir/environ" 2>/dev/null && echo "$pid"
    done
}

# A process that a test ended a moment ago may still be on its way out
# (second argument: how many seconds it may take).
deadline=$((SECONDS + ${2:-20}))
left=$(leftovers)
while [ -n "$left" ] && [ $SECONDS -lt $deadline ]; do
    sleep 0.2
    left=$(leftovers)
done
[ -z "$left" ] && exit 0

echo "processes left running by the tests:"
for pid in $left; do
    printf '  %s %s\n' "$pid" "$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
    kill -KILL "$pid" 2>/dev/null
done
exit 1
