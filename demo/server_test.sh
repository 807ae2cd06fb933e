#!/usr/bin/env bash
# Checks kelp-demo-server's start and stop as the tutorial relies on them:
# with --ships it points the ships' base_url at its port before printing it
# and puts them back when stopped; a port that is taken fails with the
# address, the port, the system's reason and what to do instead.
# Usage: server_test.sh DEMO_SERVER_BINARY
set -uo pipefail

server=$(realpath "$1")
examples=$(realpath "$(dirname "$0")/../examples/.kelp")
work=$(mktemp -d)
pid=""
# shellcheck disable=SC2317 # run by the EXIT trap
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail=0
check() {
  if ! eval "$2"; then
    echo "FAIL $1"
    fail=1
  fi
}

cp -R "$examples/ships" "$work/ships"
"$server" --ships "$work/ships" >"$work/out" 2>"$work/err" &
pid=$!
port=""
for _ in $(seq 100); do
  port=$(head -n 1 "$work/out" 2>/dev/null)
  [ -n "$port" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "the server did not start:"
  cat "$work/err"
  exit 1
fi

for ship in default demo; do
  check "$ship names the server's port once the port is printed" \
    "grep -q '\"base_url\": \"http://127.0.0.1:$port\"' '$work/ships/$ship.json'"
done
check "the pointed ships are named" \
  "grep -q 'the ships default, demo point at http://127.0.0.1:$port until it stops' '$work/err'"

# A second server on the same port.
status=0
taken=$("$server" "$port" 2>&1 >/dev/null) || status=$?
check "a taken port exits 1 (got $status)" "[ $status -eq 1 ]"
check "a taken port names address, port and reason: [$taken]" \
  "grep -qx '.*: cannot listen on 127.0.0.1:$port: Address already in use' <<<\"\$taken\""
check "a taken port says what to do: [$taken]" \
  "grep -q 'leave the port out and it listens on a free one' <<<\"\$taken\""

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
check "SIGTERM stops the server with status 0 (got $status)" "[ $status -eq 0 ]"
for ship in default demo; do
  check "$ship is put back byte for byte" "cmp -s '$examples/ships/$ship.json' '$work/ships/$ship.json'"
done

for args in "x" "1 2" "--ships" "70000"; do
  status=0
  # shellcheck disable=SC2086 # the words are split on purpose
  "$server" $args >/dev/null 2>&1 || status=$?
  check "bad arguments [$args] exit 2 (got $status)" "[ $status -eq 2 ]"
done

[ $fail -eq 0 ] && echo "kelp-demo-server starts, refuses a taken port and stops as expected"
exit $fail
