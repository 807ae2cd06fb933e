#!/usr/bin/env bash
# Builds the Debian package from a configured and built tree and checks it:
# the zsh completion where Debian's zsh reads a package's, a Depends line
# that names exactly the packages README.md says it needs, and lintian,
# Debian's package checker, with no error and no warning.
# Exits 77 (skipped) without dpkg-deb, dpkg-shlibdeps or lintian.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail

build=$(realpath "$1")
src=$2
for tool in dpkg-deb dpkg-shlibdeps lintian; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is missing; skipping"
    exit 77
  fi
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

if ! log=$(cpack --config "$build/CPackConfig.cmake" -B "$out" 2>&1); then
  echo "cpack failed:"
  echo "$log"
  exit 1
fi
deb=$(find "$out" -maxdepth 1 -name '*.deb' | head -n 1)
if [ -z "$deb" ]; then
  echo "cpack made no .deb:"
  echo "$log"
  exit 1
fi

fail=0
files=$(dpkg-deb -c "$deb")
for f in ./usr/bin/kelp ./usr/share/man/man1/kelp.1.gz ./usr/share/bash-completion/completions/kelp \
  ./usr/share/zsh/vendor-completions/_kelp ./usr/share/fish/vendor_completions.d/kelp.fish \
  ./usr/share/doc/kelp/copyright ./usr/share/doc/kelp/changelog.gz; do
  if ! grep -q " $f\$" <<<"$files"; then
    echo "the package lacks $f"
    fail=1
  fi
done

# Package names only: "libc6 (>= 2.36), zlib1g" gives libc6 and zlib1g.
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/(.*)//; s/ //g' | grep . | LC_ALL=C sort)
# The README's paragraph on the package names them in backquotes.
# shellcheck disable=SC2016 # the backquotes are literal
readme=$(awk '/^Build a Debian package/ { on = 1 } on && /^$/ { exit } on { print }' "$src/README.md" |
  grep -o '`[a-z0-9][a-z0-9.+-]*`' | tr -d '`' | grep -v '^kelp' | LC_ALL=C sort -u)
if [ "$depends" != "$readme" ]; then
  echo "README.md's package dependencies differ from the package's Depends:"
  diff <(echo "$readme") <(echo "$depends")
  fail=1
fi
if [ "$(dpkg-deb -f "$deb" Recommends)" != bash-completion ]; then
  echo "the package does not recommend bash-completion, which its completion needs"
  fail=1
fi

# Errors and warnings fail; informational tags do not.
if ! findings=$(lintian --fail-on error,warning --tag-display-limit 0 "$deb" 2>&1); then
  echo "lintian reports:"
  echo "$findings"
  fail=1
fi
exit $fail
