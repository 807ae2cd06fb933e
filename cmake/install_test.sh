#!/usr/bin/env bash
# Installs a configured and built tree into a fresh prefix and checks that
# every file lands where the shells, man and a package expect it, and that
# the installed binary runs.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail

build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

fail=0
for f in share/man/man1/kelp.1 \
         share/bash-completion/completions/kelp \
         share/zsh/vendor-completions/_kelp \
         share/fish/vendor_completions.d/kelp.fish; do
  if [ ! -s "$prefix/$f" ]; then
    echo "not installed: $f"
    fail=1
  fi
done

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
