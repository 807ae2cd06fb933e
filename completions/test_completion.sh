#!/usr/bin/env bash
# Tests a shell's kelp completion against one table of command lines.
#   bash: sources kelp.bash here, sets COMP_WORDS, COMP_CWORD, COMP_LINE and
#         COMP_POINT as bash does and calls the completion function.
#   zsh:  drives an interactive zsh on a pseudo-terminal (zsh/zpty) and
#         records what the completion system offers.
#   fish: asks `complete -C` in a fish without configuration.
# Listings come from a stand-in `kelp` on PATH that reads the configuration
# directory, so the test does not need a working kelp binary. It logs every
# call, which shows that a missing directory is never listed.
# With PREFIX, an installed tree, each shell finds the completion there the
# way it does once installed, instead of being handed the source file:
#   bash: bash-completion's loader, with PREFIX/share in XDG_DATA_DIRS.
#   zsh:  its default fpath, with /usr/local moved to PREFIX (Debian's zsh
#         reads /usr/local/share/zsh/site-functions).
#   fish: its default completion path, with PREFIX/share in XDG_DATA_DIRS.
# Exits 77 (skipped) when the shell (or, with PREFIX, bash-completion) is not
# installed.
# Usage: test_completion.sh bash|zsh|fish [PREFIX]
set -uo pipefail

shell=${1:?usage: test_completion.sh bash|zsh|fish [PREFIX]}
prefix=${2:+$(realpath "$2")}
here=$(realpath "$(dirname "$0")")
bash_completion=/usr/share/bash-completion/bash_completion
if ! command -v "$shell" >/dev/null; then
  echo "$shell is not installed; skipping"
  exit 77
fi
if [[ $shell == bash && -n $prefix && ! -r $bash_completion ]]; then
  echo "bash-completion is not installed; skipping"
  exit 77
fi

# Cases: "command line, cursor at its end" | expected offers, sorted and
# joined by "|" (FILES: the shell's own file completion) | what it shows.
read -r -d '' cases <<'EOF'
"kelp " | items/create|login|me | first word: quests, not directories
"kelp l" | login | quest prefix
"kelp items/" | items/create | quest in a subdirectory
"kelp login " | default|demo|eu/prod | second word: ships, not other files
"kelp me d" | default|demo | ship prefix
"kelp login demo " | FILES | third word is free
"kelp -v login " | default|demo|eu/prod | after a boolean option
"kelp -v=true login " | default|demo|eu/prod | after a joined boolean value
"kelp -d other " | ping | -d DIR is honoured
"kelp -d=other ping " | staging | -d=DIR is honoured
"kelp --d other " | ping | --d DIR is honoured
"kelp -d 'space dir' " | tide | a quoted -d DIR
"kelp -d nowhere " |  | a missing -d DIR lists nothing
"kelp -e m" | me | -e takes quests
"kelp -c " | items/create|login|me | -c takes quests
"kelp -H " | default|demo|eu/prod | -H takes ships
"kelp -h dem" | demo | -h takes ships
"kelp -C=d" | default|demo | -C= takes ships
"kelp -h demo " | item|token|we"ird | hold keys after -h SHIP
"kelp -h demo t" | token | hold key prefix
"kelp -h=demo " | item|token|we"ird | hold keys after -h=SHIP
"kelp -d other -h staging " | region|user | hold keys honour -d, any layout
"kelp -h demo token " |  | only the first word after -h SHIP is a key
"kelp -h default " |  | no hold file, no keys
"kelp -" | -C|-E|-H|-L|-c|-d|-e|-h|-help|-l|-v | options
"kelp -h" | -h|-help | option prefix
"kelp login -" |  | no options after the quest
"kelp -- -x " | default|demo|eu/prod | -- ends the options
"kelp -l " |  | listing modes take no words
"kelp -L -h demo " |  | a listing outranks -h
"kelp -c me -h demo " | FILES | validation outranks -h: the words are arguments
"kelp -c= -h demo " | item|token|we"ird | an empty text option does not count
"kelp -d sp" | space dir | -d completes directories
"kelp -d=ot" | other | -d= completes directories
"./tools/kelp " | login | the kelp typed is the one asked
EOF

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

mkdir -p bin tools
cat >bin/kelp <<'EOF'
#!/usr/bin/env bash
# Stand-in for kelp: -d DIR with -l or -L prints the listing of DIR.
echo "kelp $*" >>"$KELP_CALLS"
dir=.kelp
while [ $# -gt 0 ]; do
  case $1 in
    -d) dir=$2; shift 2 ;;
    -l) cd "$dir/quests" 2>/dev/null && find . -mindepth 1 | sed 's#^\./##' | LC_ALL=C sort; exit 0 ;;
    -L) cd "$dir/ships" 2>/dev/null && find . -mindepth 1 | sed -e 's#^\./##' -e 's#\.json$##' | LC_ALL=C sort; exit 0 ;;
    *) shift ;;
  esac
done
EOF
# A second kelp outside PATH that knows one quest only.
printf '#!/bin/sh\necho login\n' >tools/kelp
chmod +x bin/kelp tools/kelp
export PATH=$work/bin:$PATH
export KELP_CALLS=$work/calls

mkdir -p .kelp/quests/items .kelp/ships/eu .kelp/holds
touch .kelp/quests/login .kelp/quests/me .kelp/quests/items/create
touch .kelp/ships/default.json .kelp/ships/demo.json .kelp/ships/eu/prod.json .kelp/ships/notes.txt
# Editors' swap, backup and autosave files are listed by kelp, never offered.
touch .kelp/quests/.login.swp .kelp/quests/login~ .kelp/quests/items/.create.swo \
  .kelp/quests/'#me#' .kelp/quests/.#me .kelp/ships/demo.json~ .kelp/ships/.demo.json.swp \
  .kelp/ships/dem~.json .kelp/ships/.demo.swp.json
printf '%s\n' '{"item":"item-1","token":"a\"b","we\"ird":"x\u003cy"}' >.kelp/holds/demo.json
mkdir -p other/quests other/ships other/holds
touch other/quests/ping other/ships/staging.json
printf '{\n  "region" : "eu",\n  "user": "alice"\n}\n' >other/holds/staging.json
mkdir -p "space dir/quests"
touch "space dir/quests/tide"

lines=()
wants=()
names=()
while IFS= read -r c; do
  [ -z "$c" ] && continue
  rest=${c#\"}
  lines+=("${rest%%\" | *}")
  rest=${rest#*\" | }
  wants+=("${rest%% | *}")
  names+=("${rest#* | }")
done <<<"$cases"

# Each runner reads command lines (each ending in "^", which keeps trailing
# blanks) on standard input and prints one line per command line: the
# offers, sorted and joined by "|". They are called by name ("run_$shell").

# shellcheck disable=SC2317
run_bash() {
  if [[ -n $prefix ]]; then
    set +u
    # shellcheck source=/dev/null
    source "$bash_completion"
    if ! XDG_DATA_DIRS=$prefix/share __load_completion kelp || ! declare -F _kelp >/dev/null; then
      echo "bash-completion found no kelp completion below $prefix" >&2
      return 1
    fi
  else
    # shellcheck source=/dev/null
    source "$here/kelp.bash"
  fi
  local line words w
  while IFS= read -r line; do
    line=${line%^}
    # Split as bash does for these lines: at blanks outside quotes, and
    # "=" is a word of its own.
    words=()
    w=""
    local quote="" i ch
    for ((i = 0; i < ${#line}; i++)); do
      ch=${line:i:1}
      if [[ -n $quote ]]; then
        w+=$ch
        [[ $ch == "$quote" ]] && quote=""
      elif [[ $ch == "'" || $ch == '"' ]]; then
        w+=$ch
        quote=$ch
      elif [[ $ch == " " ]]; then
        [[ -n $w ]] && words+=("$w")
        w=""
      elif [[ $ch == "=" ]]; then
        [[ -n $w ]] && words+=("$w")
        words+=("=")
        w=""
      else
        w+=$ch
      fi
    done
    if [[ -n $w || $line == *" " ]]; then words+=("$w"); fi
    COMP_WORDS=("${words[@]}")
    COMP_CWORD=$((${#words[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _kelp
    printf '%s\n' "${COMPREPLY[@]}" | sed 's#/$##' | LC_ALL=C sort -u | paste -sd '|'
  done
}

# shellcheck disable=SC2317
run_zsh() {
  cat >"$work/driver.zsh" <<'EOF'
# Types each command line into an interactive zsh and records the matches
# its completion system adds (compadd is wrapped to log them).
zmodload zsh/zpty || exit 1
out=$1 compdir=$2 prefix=$3
zpty z zsh -f -i || exit 1
if [[ -n $prefix ]]; then
  zpty -w z "fpath=(\${fpath/#\/usr\/local/$prefix})"
else
  zpty -w z "fpath=($compdir \$fpath)"
fi
zpty -w z "bindkey -e; PS1='> '; LISTMAX=100000"
zpty -w z "autoload -Uz compinit; compinit -u -D"
zpty -w z "compadd() { local -a m; if [[ \${(j: :)@} == *-[OAD]\\ * ]]; then builtin compadd \"\$@\"; return; fi; builtin compadd -A m \"\$@\"; (( \$#m )) && print -rl -- \${(Q)^m} >>$out; builtin compadd \"\$@\" }"
zpty -w z "capture() { _main_complete; print -r -- __DONE__ >>$out }; zle -C capture complete-word capture; bindkey '^I' capture"
wait_done() {
  local i
  for i in {1..100}; do
    [[ -f $out ]] && grep -q '^__DONE__$' $out && return 0
    sleep 0.1
  done
  return 1
}
rm -f $out
zpty -w z "print -r -- __DONE__ >>$out"
wait_done || { print "zsh did not start"; exit 1 }
while IFS= read -r line; do
  rm -f $out
  zpty -n -w z "${line%^}"$'\t'
  if wait_done; then
    print -r -- "$(grep -vx __DONE__ $out | LC_ALL=C sort -u | paste -sd '|')"
  else
    print -r -- "(no answer)"
  fi
  # Leave any menu, then clear the line for the next case.
  zpty -n -w z $'\a\C-e\C-u'
  sleep 0.05
done
zpty -d z
EOF
  zsh -f "$work/driver.zsh" "$work/zsh.out" "$here" "$prefix"
}

# shellcheck disable=SC2317,SC2016
run_fish() {
  # From the source tree: a fish without configuration, handed the file.
  # From an installed tree: fish's own start-up and search path, in a home
  # of its own.
  local -a fish=(fish --no-config) file=("$here/kelp.fish")
  if [[ -n $prefix ]]; then
    mkdir -p "$work/home"
    fish=(env HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
      XDG_DATA_HOME="$work/home/.local/share" XDG_DATA_DIRS="$prefix/share" fish)
    file=()
  fi
  "${fish[@]}" -c '
    set -q argv[1]; and source $argv[1]
    while read -l line
      set line (string replace -r -- "\^\$" "" $line)
      complete -C"$line" | string replace -r -- "\t.*" "" | string replace -r -- "/\$" "" |
        string replace -r -- "^-[^=]+=" "" |
        env LC_ALL=C sort -u | paste -sd "|" -
    end' "${file[@]}"
}

mapfile -t got < <(printf '%s^\n' "${lines[@]}" | "run_$shell")

fail=0
for i in "${!lines[@]}"; do
  want=${wants[i]}
  g=${got[i]-"(no answer)"}
  if [[ $want == FILES ]]; then
    # bash leaves file names to readline (an empty reply); zsh and fish list
    # the working directory, which holds "other".
    if [[ $shell == bash ]]; then ok=$([[ -z $g ]] && echo 1); else ok=$([[ "|$g|" == *"|other|"* ]] && echo 1); fi
  else
    ok=$([[ $g == "$want" ]] && echo 1)
  fi
  if [[ -z $ok ]]; then
    echo "FAIL ${names[i]}: [${lines[i]}] offers [$g], want [$want]"
    fail=1
  fi
done

if grep -q -- "-d nowhere" "$KELP_CALLS" 2>/dev/null; then
  echo "FAIL kelp was asked to list a directory that does not exist"
  fail=1
fi

[ $fail -eq 0 ] && echo "all ${#lines[@]} $shell completion cases pass"
exit $fail
