#!/usr/bin/env bash
# Runs the tutorial's flow (run_flow.sh) with the built kelp and demo server
# and checks what a newcomer is meant to see: the token captured by login,
# printed by -h and reused by later quests, the second-word rule sending
# `kelp me demo` to the default ship, and the redirect followed.
# Usage: flow_test.sh KELP_BINARY DEMO_SERVER_BINARY
set -uo pipefail

out=$(bash "$(dirname "$0")/run_flow.sh" "$1" "$2" 2>&1)
status=$?
fail=0
if [ $status -ne 0 ]; then
  echo "run_flow.sh exited with $status"
  fail=1
fi

# The output that follows the echoed command "$ CMD", up to the next one.
after() {
  awk -v cmd="\$ $1" '
    $0 == cmd { on = 1; next }
    on && (/^\$ / || /^$/) { exit }
    on { print }' <<<"$out"
}

expect() {
  local what=$1 got=$2 pattern=$3
  if ! grep -Eq -- "$pattern" <<<"$got"; then
    echo "FAIL $what: [$got] does not match /$pattern/"
    fail=1
  fi
}

login=$(after "kelp login demo alice")
expect "login answers with a token" "$login" '"access_token":"demo-[0-9a-f]+"'
token=$(sed -n 's/.*"access_token":"\([^"]*\)".*/\1/p' <<<"$login")
[ -n "$token" ] || token=missing
expect "-h prints the captured token" "$(after "kelp -h demo token")" "^$token\$"
expect "the hold file has it" "$(after "cat .kelp/holds/demo.json")" \
  "^\\{\"expires_in\":\"3600\",\"token\":\"$token\"\\}\$"
expect "items/create reuses the token" "$(after 'kelp items/create demo "a thing"')" \
  '^\{"name":"a thing","owner":"alice","id":"item-1"\}$'
expect "the new id is captured" "$(after "kelp -h demo item")" '^item-1$'
expect "items/show finds it" "$(after "kelp items/show demo item-1")" '"id":"item-1"'
expect "two words run on the default ship" "$(after "kelp me demo")" '"error":'
expect "login on the default ship" "$(after "kelp login bob")" '"access_token"'
expect "me on the default ship" "$(after "kelp me")" '"user":"bob"'
expect "an item on the default ship" "$(after "kelp items/create \"bob's thing\"")" '"id":"item-2"'
expect "items/show falls back to the held item" "$(after "kelp items/show")" \
  '^\{"name":"bob.s thing","owner":"bob","id":"item-2"\}$'
expect "the redirect is followed" "$(after "kelp old-me")" '"user":"bob"'

if [ $fail -ne 0 ]; then
  echo "--- output of run_flow.sh"
  echo "$out"
fi
exit $fail
