#!/usr/bin/env bash
# scripts/clang-tidy-groups.py on a small project: a finding in a source that
# is not the first of its group, and one in a header, are reported at their
# own files and fail the run; two sources that cannot share a translation
# unit are split apart and both checked; a clean project passes; a clang-tidy
# that does not apply the project's configuration makes the run refuse.
# Usage: clang_tidy_groups_test.sh SOURCE_DIR
#
# The runner's temporary files go to a fresh folder of /tmp with nothing of
# ours above it, as on a clean machine, whatever TMPDIR says here.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
work=$(mktemp -d -p /tmp)
trap 'rm -rf "$work"' EXIT
bare_tmp=$work/tmp
mkdir "$bare_tmp"
for dir in "$bare_tmp" "$work" /tmp /; do
    if [ -e "$dir/.clang-tidy" ]; then
        echo "FAIL: $dir/.clang-tidy would hide a runner that ignores the project's" >&2
        exit 1
    fi
done
project=$work/project
mkdir -p "$project/base" "$project/build"
cp "$source_dir/.clang-tidy" "$project/"

# a.cpp and b.cpp both define `State` in an anonymous namespace.
cat >"$project/base/a.cpp" <<'CPP'
namespace {
struct State {
    int a = 0;
};
}  // namespace
int first() {
    return State{}.a;
}
CPP
cat >"$project/base/b.cpp" <<'CPP'
#include "base/c.h"
namespace {
struct State {
    bool b = false;
};
}  // namespace
bool second(const std::string& text) {
    return State{}.b || text.size() == 0;
}
CPP
cat >"$project/base/c.h" <<'CPP'
#pragma once
#include <string>
inline bool third(const std::string& text) {
    return text.size() == 0;
}
CPP
cat >"$project/base/d.cpp" <<'CPP'
int fourth() {
    return 4;
}
CPP
database() {
    python3 - "$project" "$@" <<'PY'
import json, sys
project = sys.argv[1]
print(json.dumps([{"directory": project + "/build", "file": project + "/base/" + name,
                   "command": "c++ -I%s -std=c++2b -c %s/base/%s -o %s.o" % (project, project, name, name)}
                  for name in sys.argv[2:]]))
PY
}
tidy=$(command -v clang-tidy-16)
run() {
    TMPDIR=$bare_tmp python3 "$source_dir/scripts/clang-tidy-groups.py" "$project" \
        "$project/build" 2 "$tidy" -std=c++2b >"$work/out" 2>&1
}
fail() {
    echo "FAIL: $1" >&2
    cat "$work/out" >&2
    exit 1
}

database a.cpp b.cpp d.cpp >"$project/build/compile_commands.json"
if run; then fail "a run with findings passed"; fi
grep -q "base/b.cpp:8:.*readability-container-size-empty" "$work/out" ||
    fail "the finding in b.cpp, second in its group, was not reported"
grep -q "base/c.h:4:.*readability-container-size-empty" "$work/out" ||
    fail "the finding in the header was not reported"
grep -q "3 files in 2 translation units (1 groups split)" "$work/out" ||
    fail "the clashing sources were not split apart"
grep -q "clang-diagnostic-error" "$work/out" && fail "a compiler error was reported"

# Without the findings, the same project passes.
sed -i 's/text.size() == 0/text.empty()/' "$project/base/b.cpp" "$project/base/c.h"
run || fail "a clean project failed"

# A source that does not compile on its own fails the run.
echo 'int broken( {' >"$project/base/d.cpp"
if run; then fail "a source that does not compile passed"; fi
grep -q "base/d.cpp:1:.*clang-diagnostic-error" "$work/out" || fail "the compiler error was not reported"

# A clang-tidy that drops the configuration the runner names falls back to
# its own defaults: the run refuses instead of passing with other checks.
sed -i 's/^int broken( {$/int fourth() { return 4; }/' "$project/base/d.cpp"
run || fail "the clean project failed again"
cat >"$work/tidy-without-config" <<SH
#!/bin/sh
for arg; do
    shift
    case "\$arg" in --config-file=*) ;; *) set -- "\$@" "\$arg" ;; esac
done
exec "$tidy" "\$@"
SH
chmod +x "$work/tidy-without-config"
tidy=$work/tidy-without-config
if run; then fail "a run without the project's configuration passed"; fi
grep -q "refusing to run: checks that .*/.clang-tidy does not enable are on: clang-analyzer-" \
    "$work/out" || fail "the run without the configuration did not say why it refused"
echo "clang-tidy groups: all cases pass"
