#!/usr/bin/env bash
# Checks the shipped documentation and completions against the program:
# the usage listing quoted in README.md is exactly what `kelp -help` prints,
# and every option of that listing is described in the manual page and
# offered by the bash, zsh and fish completions.
# Usage: docs_test.sh KELP_BINARY SOURCE_DIR
set -uo pipefail

kelp=$(realpath "$1")
src=$2
bin=$(mktemp -d)
trap 'rm -rf "$bin"' EXIT
ln -s "$kelp" "$bin/kelp"

# Run as plain "kelp", the name the README shows.
usage=$(cd "$bin" && PATH=$bin:$PATH kelp -help 2>&1 >/dev/null)
fail=0

readme=$(awk '/^Usage of kelp:$/ { on = 1 } on && /^```/ { exit } on { print }' "$src/README.md")
if [ "$readme" != "$usage" ]; then
  echo "README.md's usage listing differs from kelp -help:"
  diff <(echo "$readme") <(echo "$usage")
  fail=1
fi

mapfile -t opts < <(sed -n 's/^  -\([^ 	]*\).*/\1/p' <<<"$usage")
if [ ${#opts[@]} -eq 0 ]; then
  echo "no options found in kelp -help"
  exit 1
fi
opts+=(help)
bash_opts=" $(sed -n "s/.*option) candidates=\$'\\([^']*\\)'.*/\\1/p" "$src/completions/kelp.bash" |
  sed 's/\\n/ /g') "
for o in "${opts[@]}"; do
  grep -q "^\.B[IR]\? \\\\-$o\\b" "$src/man/kelp.1" ||
    { echo "man/kelp.1 does not describe -$o"; fail=1; }
  [[ $bash_opts == *" -$o "* ]] ||
    { echo "completions/kelp.bash does not offer -$o"; fail=1; }
  grep -q -- "'-$o:\\|\"-$o:" "$src/completions/_kelp" ||
    { echo "completions/_kelp does not offer -$o"; fail=1; }
  grep -q -- "^ *-$o \"" "$src/completions/kelp.fish" ||
    { echo "completions/kelp.fish does not offer -$o"; fail=1; }
done
exit $fail
