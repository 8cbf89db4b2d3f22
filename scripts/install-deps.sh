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
  # lets the webview render its fonts
  fonts-dejavu-core
  # the Debian package (make deb) and its checks
  dpkg-dev fakeroot lintian
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
