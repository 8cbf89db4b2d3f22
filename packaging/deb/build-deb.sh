#!/usr/bin/env bash
# Builds the Debian package from a configured and built tree:
#
#   build-deb.sh BUILD_DIR OUT_DIR
#
# The tree is installed under /usr into a staging root, with the bundle
# marker saying that dpkg installed this copy (so that its updater sends the
# user to the package manager instead of replacing files dpkg owns). ELF
# files are stripped, the dependencies come from dpkg-shlibdeps, and dpkg-deb
# builds the package with files owned by root. Prints the package's path.
#
# No maintainer scripts: Debian's desktop-file-utils and hicolor icon theme
# triggers refresh the desktop entry database (which carries the
# x-scheme-handler/lumevarde declaration) and the icon cache.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR OUT_DIR" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "$1")
mkdir -p "$2"
out=$(realpath "$2")

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
if [ -z "$version" ]; then
  echo "build-deb.sh: $build is not a configured build tree" >&2
  exit 1
fi
changelog_version=$(sed -n '1s/^lumevarde (\([^)]*\)).*/\1/p' "$here/changelog")
if [ "$changelog_version" != "$version" ]; then
  echo "build-deb.sh: the project is at $version, packaging/deb/changelog at $changelog_version;" \
    "add a changelog entry" >&2
  exit 1
fi
arch=$(dpkg --print-architecture)

work=$(mktemp -d "$out/.deb-build.XXXXXX")
trap 'rm -rf "$work"' EXIT
root="$work/root"
umask 022

DESTDIR="$root" cmake -DCMAKE_INSTALL_PREFIX=/usr -DLUMEVARDE_PACKAGE_MANAGER=dpkg \
  -P "$build/cmake_install.cmake" >/dev/null

doc="$root/usr/share/doc/lumevarde"
install -d "$doc" "$root/usr/share/man/man1"
install -m 644 "$here/copyright" "$doc/copyright"
gzip -9n <"$here/changelog" >"$doc/changelog.gz"
gzip -9n <"$here/lumevarde.1" >"$root/usr/share/man/man1/lumevarde.1.gz"

# Permissions as Debian expects them; only ELF executables keep their
# execute bits (the shell module is loaded, not run).
is_elf() { [ "$(head -c 4 "$1" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ]; }
elf=()
while IFS= read -r -d '' file; do
  if is_elf "$file"; then
    elf+=("$file")
    case "$file" in
      *.so) strip --remove-section=.comment --remove-section=.note --strip-unneeded "$file"
            chmod 644 "$file" ;;
      *)    strip --remove-section=.comment --remove-section=.note "$file"
            chmod 755 "$file" ;;
    esac
  else
    chmod 644 "$file"
  fi
done < <(find "$root" -type f -print0)
find "$root" -type d -exec chmod 755 {} +
if [ ${#elf[@]} -eq 0 ]; then
  echo "build-deb.sh: nothing was installed from $build" >&2
  exit 1
fi

# dpkg-shlibdeps reads the source package's control file from debian/.
mkdir -p "$work/debian"
printf 'Source: lumevarde\n\nPackage: lumevarde\nArchitecture: any\n' >"$work/debian/control"
depends=$(cd "$work" && dpkg-shlibdeps -O "${elf[@]/#/-e}" 2>"$work/shlibdeps.log" |
  sed -n 's/^shlibs:Depends=//p') || {
  cat "$work/shlibdeps.log" >&2
  exit 1
}
if [ -z "$depends" ]; then
  cat "$work/shlibdeps.log" >&2
  echo "build-deb.sh: dpkg-shlibdeps found no dependencies" >&2
  exit 1
fi
# The updater loads libcurl when it first needs it, so no program links it;
# 7.85 brought the protocol lists it sets.
depends="$depends, libcurl4 (>= 7.85.0)"

mkdir -p "$root/DEBIAN"
(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 644 "$root/DEBIAN/md5sums"
size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
sed -e "s|@VERSION@|$version|" -e "s|@ARCH@|$arch|" -e "s|@INSTALLED_SIZE@|$size|" \
  -e "s|@DEPENDS@|$depends|" "$here/control" >"$root/DEBIAN/control"

deb="$out/lumevarde_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
