#!/usr/bin/env bash
# The build of another system's toolchain on this one: clang with its own C++ library (libc++,
# the toolchain of macOS; std::jthread is still among libc++ 19's experimental parts), -Werror,
# and -DQV_PORTABLE=ON, which compiles only the POSIX fallbacks of src/platform/. RE2 and
# GoogleTest are built from source in the same way (a program cannot mix two C++ libraries);
# RE2's source is Debian's package of the version this machine has installed, fetched once into
# the cache directory. Then the unit, integration and end-to-end tests run through ctest.
# Usage: portable-test.sh [ctest arguments...]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$QV_ROOT"
started=$SECONDS
clang_version=19
export CC="clang-$clang_version" CXX="clang++-$clang_version"
command -v "$CXX" >/dev/null || { echo "portable: $CXX missing; run ./setup.sh (scripts/packages.txt)" >&2; exit 1; }
git_dir="$(qv_git_bin_dir)"
[ -n "$git_dir" ] || { echo "portable: no git >= $QV_MIN_GIT; run ./setup.sh first" >&2; exit 1; }
export PATH="$git_dir:$PATH"

# RE2's sources, of the version whose headers this machine has, from Debian's source package.
re2_version="$(dpkg-query -W -f='${source:Version}' libre2-dev)"
re2_dir="$QV_DEPS_DIR/re2-$re2_version"
if [ ! -f "$re2_dir/CMakeLists.txt" ]; then
  codename="$(. /etc/os-release && echo "$VERSION_CODENAME")"
  list="/etc/apt/sources.list.d/qv-$codename-src.sources"
  if ! apt-cache showsrc "re2=$re2_version" 2>/dev/null | grep -q '^Package: re2'; then
    mirror="$(debian_mirror)"
    [ -n "$mirror" ] || { echo "portable: cannot tell this machine's Debian mirror" >&2; exit 1; }
    printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
      "$mirror" "$codename" | as_root tee "$list" >/dev/null
    as_root apt-get update -qq
  fi
  work="$(mktemp -d)"
  (cd "$work" && apt-get source -qq --download-only "re2=$re2_version" >/dev/null)
  mkdir -p "$re2_dir"
  tar -xf "$work"/re2_*.orig.tar.* -C "$re2_dir" --strip-components=1
  rm -rf "$work"
  # Debian's source leaves out the generated Unicode and Perl class tables; their objects in
  # Debian's own archive are data only (no symbol of a C++ library), so any build can link them.
  tables=(perl_groups.o unicode_casefold.o unicode_groups.o)
  (cd "$re2_dir/re2" && ar x "$(pkg-config --variable=libdir re2)/libre2.a" "${tables[@]}")
  if (cd "$re2_dir/re2" && nm -u "${tables[@]}" | grep -v -e ':$' -e '^$' | grep -q .); then
    echo "portable: RE2's table objects in Debian's archive need symbols of their own" >&2; exit 1
  fi
fi

cmake -S . -B build/portable -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_PORTABLE=ON -DQV_WERROR=ON \
  -DCMAKE_CXX_FLAGS="-stdlib=libc++ -fexperimental-library" \
  -DCMAKE_EXE_LINKER_FLAGS="-stdlib=libc++ -fexperimental-library" \
  -DQV_RE2_SOURCE_DIR="$re2_dir" >/dev/null
cmake --build build/portable -j"$(qv_jobs)"
echo "portable: build in $(( SECONDS - started )) s"
started=$SECONDS
[ -x "$QV_NUSHELL_DIR/bin/nu" ] && export QV_TEST_NU="$QV_NUSHELL_DIR/bin/nu"
ctest --test-dir build/portable --output-on-failure -j"$(( $(qv_jobs) * 2 ))" "$@"
echo "portable: tests in $(( SECONDS - started )) s"
