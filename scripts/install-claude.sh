#!/bin/sh
# Installs the Claude Code CLI that the contract tests run for real (tests/claude_cli_test.cpp),
# at one pinned version, into a cache folder outside the repository:
#
#   ${OVELO_CLAUDE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ovelo}/claude-code-<version>
#
# with the native binary reachable as bin/claude in that folder. The tests derive the same
# path (tests/support/real_claude.cpp); OVELO_CLAUDE_BIN overrides it on their side.
# Idempotent, and silent and quick when that version is already there. Needs npm.
set -eu

VERSION=2.1.328
CACHE="${OVELO_CLAUDE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ovelo}"
DEST="$CACHE/claude-code-$VERSION"

installed_version() {
  [ -x "$1/bin/claude" ] || return 1
  "$1/bin/claude" --version 2>/dev/null | head -n 1 | cut -d' ' -f1
}

[ "$(installed_version "$DEST" || true)" = "$VERSION" ] && exit 0

if ! command -v npm >/dev/null 2>&1; then
  echo "install-claude.sh: npm is needed to install Claude Code $VERSION." >&2
  exit 1
fi

case "$(uname -m)" in
  x86_64 | amd64) arch=x64 ;;
  aarch64 | arm64) arch=arm64 ;;
  *) echo "install-claude.sh: no Claude Code build for $(uname -m)." >&2; exit 1 ;;
esac
libc=""
if [ -e /lib/ld-musl-x86_64.so.1 ] || [ -e /lib/ld-musl-aarch64.so.1 ]; then libc="-musl"; fi
platform_package="@anthropic-ai/claude-code-linux-$arch$libc"

echo "Installing Claude Code $VERSION into $DEST"
mkdir -p "$CACHE"
# Built in a fresh folder next to the destination, then moved into place in one step, so that
# an interrupted install never leaves a half-filled destination behind.
stage=$(mktemp -d "$CACHE/.claude-code-$VERSION.XXXXXX")
trap 'rm -rf "$stage"' EXIT INT TERM
chmod 755 "$stage"
printf '{"name":"ovelo-claude-code","private":true}\n' >"$stage/package.json"
# The wrapper package only copies the platform binary over a placeholder in its postinstall
# step; the binary is used straight from the platform package, so no install script runs.
(cd "$stage" && npm install --no-audit --no-fund --ignore-scripts --loglevel=error \
  --no-package-lock "@anthropic-ai/claude-code@$VERSION" "$platform_package@$VERSION" >/dev/null)
native="$stage/node_modules/$platform_package/claude"
if [ ! -f "$native" ]; then
  echo "install-claude.sh: $platform_package did not bring its binary ($native)." >&2
  exit 1
fi
chmod 755 "$native"
mkdir -p "$stage/bin"
ln -s "../node_modules/$platform_package/claude" "$stage/bin/claude"
got=$(installed_version "$stage" || true)
if [ "$got" != "$VERSION" ]; then
  echo "install-claude.sh: the installed binary reports version '$got', not $VERSION." >&2
  exit 1
fi

rm -rf "$DEST"
if ! mv -T "$stage" "$DEST" 2>/dev/null; then
  # Another install of the same version got there first: keep it when it works.
  if [ "$(installed_version "$DEST" || true)" = "$VERSION" ]; then exit 0; fi
  echo "install-claude.sh: could not move the new install to $DEST." >&2
  exit 1
fi
trap - EXIT INT TERM
echo "Claude Code $VERSION installed: $DEST/bin/claude"
