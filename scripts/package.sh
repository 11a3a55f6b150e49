#!/usr/bin/env bash
# Builds the Debian package qv_<version>_amd64.deb from the release build (build/release, or
# QV_BUILD_DIR) into build/package/: `cmake --install --strip` into a staging root under /usr,
# the manual pages compressed, the Depends line computed from the program by dpkg-shlibdeps.
# Prints the package's path. QV_MAINTAINER names the maintainer (default: the author of the
# sources' last commit).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$QV_ROOT"
build="${QV_BUILD_DIR:-$QV_ROOT/build/release}"
out="$QV_ROOT/build/package"
[ -f "$build/CMakeCache.txt" ] || { echo "package: no build in $build; run ./setup.sh first" >&2; exit 1; }
cmake --build "$build" -j"$(qv_jobs)" --target qv qv_install_extras >/dev/null

# The Debian form of the version the program shows: "v0.1.0-812-geaacafd" becomes
# "0.1.0+812.geaacafd" (a later commit sorts later), a tag "v0.2.0" stays "0.2.0".
shown="$("$build/qv" --version | sed 's/^qv //')"
version="$(printf '%s' "$shown" | sed -e 's/^v//' -e 's/-/+/' -e 's/-/./g')"
case "$version" in [0-9]*) ;; *) echo "package: cannot make a package version of '$shown'" >&2; exit 1 ;; esac
arch="$(dpkg --print-architecture)"
maintainer="${QV_MAINTAINER:-$(git log -1 --format='%an <%ae>' 2>/dev/null || true)}"
[ -n "$maintainer" ] || { echo "package: set QV_MAINTAINER to 'Name <address>'" >&2; exit 1; }

rm -rf "$out/root" "$out/shlibdeps"
mkdir -p "$out"
root="$out/root"
DESTDIR="$root" cmake --install "$build" --prefix /usr --strip >/dev/null
doc="$root/usr/share/doc/qv"
man="$root/usr/share/man/man1"
find "$man" -name '*.1' -type f -exec gzip -9n {} +
for link in "$man"/*.1; do  # what is left are links to other pages
  if [ -L "$link" ]; then ln -s "$(readlink "$link").gz" "$link.gz" && rm "$link"; fi
done
# Debian's own files beside the README: the changelog and the copyright notice. The sources
# carry no licence, and the notice says so rather than naming one.
printf 'qv (%s) unstable; urgency=medium\n\n  * Built from the sources at %s.\n\n -- %s  %s\n' \
  "$version" "$shown" "$maintainer" "$(git log -1 --format=%aD 2>/dev/null || date -R)" | gzip -9n >"$doc/changelog.gz"
cat >"$doc/copyright" <<COPYRIGHT
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: qv
Source: https://github.com/quorvel/qv

Files: *
Copyright: the qv developers
License: none
 The sources carry no licence file; no licence is granted by this package.
COPYRIGHT
find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
chmod 0755 "$root/usr/bin/qv"

# Depends: the shared libraries the program links, as dpkg-shlibdeps names their packages.
mkdir -p "$out/shlibdeps/debian"
printf 'Source: qv\n\nPackage: qv\nArchitecture: any\n' >"$out/shlibdeps/debian/control"
depends="$(cd "$out/shlibdeps" && dpkg-shlibdeps -O "$root/usr/bin/qv" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')"
[ -n "$depends" ] || { echo "package: dpkg-shlibdeps found no dependencies of qv" >&2; exit 1; }

mkdir -p "$root/DEBIAN"
cat >"$root/DEBIAN/control" <<CONTROL
Package: qv
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Depends: $depends
Recommends: git (>= 1:2.43)
Section: vcs
Priority: optional
Homepage: https://quorvel.dev
Description: git worktree manager for parallel work
 qv keeps several branches of one repository checked out side by side, each
 in a directory of its own addressed by branch name: it creates, lists,
 switches between, merges and removes worktrees, and runs hooks around these
 operations, for people and for coding agents working in parallel.
CONTROL
deb="$out/qv_${version}_${arch}.deb"
rm -f "$out"/qv_*.deb
dpkg-deb --root-owner-group --build "$root" "$deb" >/dev/null
rm -rf "$root/DEBIAN"
echo "$deb"
