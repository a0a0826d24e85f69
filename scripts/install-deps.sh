#!/bin/sh
# Installs the Debian packages that building and testing Ovelo need, when they are missing.
# (file: the Debian package's dependencies are worked out from what its programs link; gh and
# openssl: the contract tests run the real GitHub CLI against a fake GitHub served over TLS;
# lintian and appstream: the package check runs Debian's checks of a package and of its AppStream
# file.)
# Idempotent and quick when everything is there. Works as root or through sudo.
set -eu

PACKAGES="build-essential cmake pkg-config git zlib1g-dev libsqlite3-dev nlohmann-json3-dev
libcpp-httplib-dev libgtest-dev libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
chromium xvfb xauth desktop-file-utils dbus-daemon file gh openssl lintian appstream"
[ "${OVELO_WITH_FUZZ:-0}" = 1 ] && PACKAGES="$PACKAGES clang libclang-rt-14-dev"
# The second build of the core: clang with LLVM's C++ library, and GoogleTest's sources to build
# against it.
[ "${OVELO_WITH_LIBCXX:-0}" = 1 ] && PACKAGES="$PACKAGES clang libc++-14-dev libc++abi-14-dev googletest"
# The review view benchmark generates its store with the sqlite3 program.
[ "${OVELO_WITH_BENCH:-0}" = 1 ] && PACKAGES="$PACKAGES sqlite3"

missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done

if [ -n "$missing" ]; then
  if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
  echo "Installing:$missing"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
  # shellcheck disable=SC2086
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
fi

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "Node.js 20 or newer with npm is needed to build the user interface." >&2
  exit 1
fi
major=$(node -p 'process.versions.node.split(".")[0]')
if [ "$major" -lt 20 ]; then
  echo "Node.js $(node --version) is too old: the user interface needs Node.js 20 or newer." >&2
  exit 1
fi

# The pinned Claude Code CLI that the contract tests run against a fake of the API.
"$(dirname "$0")/install-claude.sh"
