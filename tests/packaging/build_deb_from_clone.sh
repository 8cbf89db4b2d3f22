#!/usr/bin/env bash
# Builds the Debian package the way a fresh clone would: the packaging files
# come from a clone of the committed tree (so that a file the package needs
# but git lacks fails here), the program from BUILD_DIR, already built.
#
#   build_deb_from_clone.sh SOURCE_DIR BUILD_DIR OUT_DIR
#
# OUT_DIR is emptied first and receives lumevarde_VERSION_ARCH.deb.
set -euo pipefail

source_dir=$(realpath "$1")
build_dir=$(realpath "$2")
out=$3
rm -rf "$out"
mkdir -p "$out"
out=$(realpath "$out")

packaging="$source_dir"
if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  packaging="$out/clone"
  # Only the tree counts: no git configuration of the user or the system.
  GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 \
    git clone --quiet --depth 1 "file://$source_dir" "$packaging"
fi
bash "$packaging/packaging/deb/build-deb.sh" "$build_dir" "$out"
rm -rf "$out/clone"
