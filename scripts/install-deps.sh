#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need.
# Idempotent: packages already present are skipped, and apt is not touched
# at all when nothing is missing.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang-format
  # toolkit and webview
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # libraries
  nlohmann-json3-dev libcurl4-openssl-dev libsodium-dev libarchive-dev
  libbrotli-dev brotli libicu-dev libssl-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool x11-utils x11-apps imagemagick openbox dbus dbus-x11 minisign openssl
  xdg-utils desktop-file-utils python3 curl ca-certificates util-linux procps
  clang libclang-rt-14-dev
  # libFuzzer runs (tests/fuzz/run.sh): libstdc++ 12's std::expected needs
  # conditionally trivial destructors, which clang 16 has and clang 14 lacks
  clang-16 libclang-rt-16-dev
  # static analysis of the project's sources (a ctest test, see .clang-tidy)
  clang-tidy-16
  # the portability gate (scripts/portability-gate.sh): the core built with
  # clang 16 and libc++, and GoogleTest from its sources
  libc++-16-dev libc++abi-16-dev googletest
  # updates into a directory only an administrator may write: pkexec runs
  # the install helper; the tests check the polkit action against its DTD
  pkexec polkitd libxml2-utils
  # lets the webview render its fonts
  fonts-dejavu-core
  # a locale with a decimal comma for the tests
  locales
  # a headless Wayland compositor for the tests under Wayland
  weston
  # the Debian package (make deb) and its checks
  dpkg-dev fakeroot lintian
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

if [ ${#missing[@]} -ne 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Tests run the shell under a locale that writes numbers with a decimal comma.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  echo "Generating the de_DE.UTF-8 locale"
  "${sudo_cmd[@]}" sed -i 's/^# *\(de_DE\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^de_DE\.UTF-8 UTF-8' /etc/locale.gen ||
    echo 'de_DE.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  "${sudo_cmd[@]}" locale-gen >/dev/null
fi
