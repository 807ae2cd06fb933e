#!/usr/bin/env bash
# Installs a configured and built tree into a fresh prefix and checks that
# every file lands where the shells, man and a package expect it, and that
# the installed binary runs. With SHELL, checks instead that the shell loads
# kelp's completion from the installed tree as it would from /usr/local
# (completions/test_completion.sh with the prefix).
# Usage: install_test.sh BUILD_DIR [bash|zsh|fish]
set -euo pipefail

build=$1
shell=${2-}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
if [ -n "$shell" ]; then
  exec bash "$(dirname "$0")/../completions/test_completion.sh" "$shell" "$prefix"
fi

fail=0
expect_files() {
  local root=$1 f
  shift
  for f in "$@"; do
    if [ ! -s "$root/$f" ]; then
      echo "not installed: $f (below $root)"
      fail=1
    fi
  done
}
# Any prefix: where bash-completion, zsh and fish look below it.
expect_files "$prefix" share/man/man1/kelp.1.gz share/doc/kelp/copyright share/doc/kelp/changelog.gz \
  share/bash-completion/completions/kelp \
  share/zsh/site-functions/_kelp \
  share/fish/vendor_completions.d/kelp.fish
# /usr, as the package installs (staged with DESTDIR): zsh's completions go
# where Debian's zsh reads a package's.
DESTDIR=$prefix/staged cmake --install "$build" --prefix /usr >/dev/null
expect_files "$prefix/staged/usr" share/man/man1/kelp.1.gz \
  share/bash-completion/completions/kelp \
  share/zsh/vendor-completions/_kelp \
  share/fish/vendor_completions.d/kelp.fish

if [ ! -x "$prefix/bin/kelp" ]; then
  echo "not installed or not executable: bin/kelp"
  exit 1
fi
# Only kelp goes to bin: the demo server and the tests stay in the build tree.
for f in "$prefix"/bin/*; do
  if [ "$f" != "$prefix/bin/kelp" ]; then
    echo "unexpected file in bin: ${f#"$prefix"/}"
    fail=1
  fi
done

status=0
err=$("$prefix/bin/kelp" -help 2>&1 >/dev/null) || status=$?
if [ "$status" -ne 0 ] || [[ "$err" != "Usage of $prefix/bin/kelp:"* ]]; then
  echo "installed kelp -help: status $status, standard error:"
  echo "$err"
  fail=1
fi
exit $fail
