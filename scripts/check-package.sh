#!/bin/sh
# Checks Ovelo as a user's machine gets it, from a finished build folder:
#  - `make install` with another PREFIX into a DESTDIR: the installed executable runs and finds
#    its desktop module in the architecture's library folder (lib/<architecture>/ovelo/);
#  - the Debian package (`make package`): its fields, then its files extracted with dpkg-deb
#    into a temp folder, run the same way.
# Each desktop entry is checked with desktop-file-validate. Usage: scripts/check-package.sh [BUILD]
set -eu

BUILD=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
app_id=$(sed -n 's/.*kAppId = "\(.*\)";/\1/p' "$BUILD/generated/base/version.h")
version=$(sed -n 's/.*kVersion = "\(.*\)";/\1/p' "$BUILD/generated/base/version.h")
module_dir=$(sed -n 's|.*kPrivateFolder = "\.\./\(.*\)";|\1|p' "$BUILD/generated/base/version.h")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

passed=0
failed=0
check() {  # check DESCRIPTION COMMAND...
  description=$1
  shift
  if "$@" >"$work/out" 2>&1; then
    passed=$((passed + 1))
    echo "ok: $description"
  else
    failed=$((failed + 1))
    echo "FAILED: $description"
    sed 's/^/    /' "$work/out"
  fi
}

# The files a prefix must hold, then the installed program run from there (a temp HOME: it
# writes nothing, but never the user's).
check_tree() {  # check_tree LABEL PREFIX
  label=$1
  prefix=$2
  for file in bin/ovelo "$module_dir/ovelo-desktop.so" "$module_dir/ovelo-confine" \
      "share/applications/$app_id.desktop" \
      "share/icons/hicolor/scalable/apps/$app_id.svg" "share/icons/hicolor/48x48/apps/$app_id.png" \
      "share/icons/hicolor/128x128/apps/$app_id.png" "share/icons/hicolor/256x256/apps/$app_id.png" \
      share/man/man1/ovelo.1.gz share/doc/ovelo/copyright share/doc/ovelo/changelog.gz \
      "share/metainfo/$app_id.metainfo.xml"; do
    check "$label has $file" test -s "$prefix/$file"
  done
  check "$label: ovelo --version prints Ovelo $version" \
    sh -c "HOME='$work/home' '$prefix/bin/ovelo' --version | grep -qx 'Ovelo $version'"
  check "$label: the installed executable finds its desktop module" \
    env HOME="$work/home" "$prefix/bin/ovelo" --has-desktop
  check "$label: the reviewer's confined start runs a program" \
    "$prefix/$module_dir/ovelo-confine" --read /usr --read /bin --read /lib --read /lib64 -- /bin/true
  check "$label: the desktop entry is valid" \
    desktop-file-validate "$prefix/share/applications/$app_id.desktop"
  entry="$prefix/share/applications/$app_id.desktop"
  check "$label: the desktop entry names the application id for the icon and the window class" \
    sh -c "grep -qx 'Icon=$app_id' '$entry' && grep -qx 'StartupWMClass=$app_id' '$entry'"
  check "$label: the AppStream file is valid" \
    appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/$app_id.metainfo.xml"
  check "$label: the changelog and the AppStream file name version $version" \
    sh -c "gzip -dc '$prefix/share/doc/ovelo/changelog.gz' | head -1 | grep -q '^ovelo ($version) ' &&
           grep -q '<release version=\"$version\"' '$prefix/share/metainfo/$app_id.metainfo.xml'"
  check "$label: the man page is a gzip file that documents --open" \
    sh -c "gzip -dc '$prefix/share/man/man1/ovelo.1.gz' | grep -q 'open'"
}

# make install, with a PREFIX of our own and a DESTDIR.
make -C "$root" --no-print-directory install BUILD="$BUILD" PREFIX=/opt/ovelo-check \
  DESTDIR="$work/stage" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
check_tree "make install" "$work/stage/opt/ovelo-check"

# make package, then the package's fields and files.
(cd "$BUILD" && rm -f ovelo_*.deb && cpack -G DEB) >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$BUILD"/ovelo_*.deb)
check "the package is named ovelo, version $version" \
  sh -c "[ \"\$(dpkg-deb -f '$deb' Package Version)\" = \"Package: ovelo
Version: $version\" ]"
for library in libgtk-3-0 libwebkit2gtk-4.1-0 libayatana-appindicator3-1 libsqlite3-0; do
  check "the package depends on $library" \
    sh -c "dpkg-deb -f '$deb' Depends | tr ',' '\n' | grep -q '^ *$library\\b'"
done
check "the package recommends gh and git" \
  sh -c "[ \"\$(dpkg-deb -f '$deb' Recommends)\" = 'gh, git' ]"
check "the package's dependencies are met on this machine" \
  sh -c "dpkg-deb -f '$deb' Depends | tr ',' '\n' | sed 's/(.*//; s/|.*//; s/ //g' |
         while read -r p; do dpkg-query -W -f='\${Status}\n' \"\$p\" | grep -q 'install ok installed' || { echo missing \$p; exit 1; }; done"
# Debian's own checks of a package: no error and no warning.
check "lintian finds no error and no warning in the package" \
  lintian --fail-on error,warning --tag-display-limit 0 "$deb"
dpkg-deb -x "$deb" "$work/deb"
check_tree "the package" "$work/deb/usr"

echo "package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
