#!/usr/bin/env bash
# Runs the tutorial's flow against a fresh kelp-demo-server: copies the
# example configuration into a temporary directory, starts the server on a
# free port with the copy's ships pointed at it (--ships), then runs each
# kelp command, echoing it and its output. The server is stopped and the
# copy removed on every exit. Any unexpected failure stops the flow with
# status 1.
# Usage: run_flow.sh KELP_BINARY DEMO_SERVER_BINARY
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 KELP_BINARY DEMO_SERVER_BINARY" >&2
  exit 2
fi
kelp_bin=$(realpath "$1")
server_bin=$(realpath "$2")
examples=$(realpath "$(dirname "$0")/../examples/.kelp")

work=$(mktemp -d)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

bold="" dim="" plain=""
if [ -t 1 ]; then
  bold=$'\e[1m' dim=$'\e[2m' plain=$'\e[0m'
fi

mkdir -p "$work/api"
cp -R "$examples" "$work/api/.kelp"
rm -f "$work/api/.kelp/holds/"*.json

# Start the server and read its port from the first line it prints; by then
# the ships name that port.
"$server_bin" --ships "$work/api/.kelp/ships" >"$work/server.out" 2>"$work/server.log" &
server_pid=$!
port=""
for _ in $(seq 100); do
  port=$(head -n 1 "$work/server.out" 2>/dev/null || true)
  [ -n "$port" ] && break
  if ! kill -0 "$server_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "the demo server did not start:" >&2
  cat "$work/server.log" >&2
  exit 1
fi

cd "$work/api"

kelp() { "$kelp_bin" "$@"; }

# Words as a user would type them: quoted when the shell would need it.
shown() {
  local out="" w
  for w in "$@"; do
    if [[ -z "$w" || "$w" =~ [^A-Za-z0-9_./:=@%+,-] ]]; then
      w="\"${w//\"/\\\"}\""
    fi
    out+="${out:+ }$w"
  done
  printf '%s' "$out"
}

# A comment before a group of steps: one "# " line per argument.
say() {
  local line
  echo
  for line in "$@"; do printf '%s# %s%s\n' "$dim" "$line" "$plain"; done
}

# Echoes a command, then runs it; a non-zero status ends the flow.
step() {
  printf '%s$ %s%s\n' "$bold" "$(shown "$@")" "$plain"
  local status=0
  "$@" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "(exit status $status: the demo stops here; server log follows)" >&2
    cat "$work/server.log" >&2
    exit 1
  fi
}

echo "kelp-demo-server is listening on 127.0.0.1:$port"
echo "the example configuration is copied to .kelp in $(pwd)"

say "The example configuration: quests (request templates) and ships (environments)."
step kelp -l
step kelp -L

say "Log in on the demo ship. Three words: quest, ship, then arguments (alice is .Args.Arg0)." \
  "The ship's plunder rules keep the answer's access_token in its hold as token," \
  "and the number expires_in, which a JSON pointer reaches, as its text."
step kelp login demo alice
step kelp -h demo token
step cat .kelp/holds/demo.json

say "Later quests read the token from the hold: Authorization: Bearer {{.Hold.token}}."
step kelp items/create demo "a thing"
item=$(kelp -h demo item)
step kelp -h demo item
step kelp items/show demo "$item"

say "Two words only: the second one is an argument, never a ship. This runs on the" \
  "default ship, whose hold has no token yet, so the server answers 401."
step kelp me demo

say "Log in on the default ship (no ship word needed), then ask again."
step kelp login bob
step kelp me

say "Without an id, items/show falls back to the item the ship created last."
step kelp items/create "bob's thing"
step kelp items/show

say "The old address answers 301 Moved Permanently; kelp follows it to /me."
step kelp old-me

say "Done. Quests are in examples/.kelp; see README.md for the file formats."
