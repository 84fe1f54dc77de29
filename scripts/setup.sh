#!/usr/bin/env bash
# Installs every Debian package that the build, the program and the tests need, then the
# interface's npm packages. Safe to run again: it only installs what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libsqlite3-dev sqlite3 zip unzip zlib1g-dev libicu-dev libspdlog-dev libfmt-dev nlohmann-json3-dev libgumbo-dev
  libzip-dev libcurl4-openssl-dev libssl-dev libpoppler-cpp-dev libbrotli-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev
  xvfb xauth x11-utils dbus dbus-x11 chromium chromium-headless-shell webkit2gtk-driver qpdf rclone minisign libreoffice-writer-nogui fonts-noto-cjk python3
  at-spi2-core python3-gi gir1.2-atspi-2.0 gir1.2-gtk-3.0
  clang-16 libfuzzer-16-dev libclang-rt-16-dev
  nodejs npm
)

missing=()
for p in "${packages[@]}"; do
  # nodejs may come from elsewhere than Debian; a working node and npm are enough.
  if [[ $p == nodejs || $p == npm ]] && command -v "${p/nodejs/node}" >/dev/null 2>&1; then continue; fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  echo "setup: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

here=$(cd "$(dirname "$0")/.." && pwd)
if [[ -f $here/frontend/package-lock.json ]]; then
  stamp=$here/frontend/node_modules/.cairnote-lock
  if [[ ! -f $stamp ]] || ! cmp -s "$here/frontend/package-lock.json" "$stamp"; then
    (cd "$here/frontend" && npm ci --no-audit --no-fund)
    cp "$here/frontend/package-lock.json" "$stamp"
  fi
fi
