# bash completion for kelp                                   -*- shell-script -*-
#
# Completes option names, quest names (from `kelp -l`), ship names where a
# ship may stand (from `kelp -L`: after -C, -E, -H and -h, and as the second
# word of a run) and hold keys after `-h SHIP` (read from the hold file). A
# `-d DIR` earlier on the line is honoured. kelp is asked for listings only
# when the configuration directory exists, so completing never prompts.

# The words up to the cursor as kelp will see them, in _kelp_words, and the
# word under the cursor in _kelp_cur. Bash splits "-d=x" into "-d" "=" "x";
# those pieces are joined again when nothing separates them on the line.
_kelp_join_words() {
  _kelp_words=()
  local i w n=0 gap joining=0 line=${COMP_LINE:0:${COMP_POINT:-${#COMP_LINE}}}
  for ((i = 0; i <= COMP_CWORD; i++)); do
    w=${COMP_WORDS[i]}
    gap=0
    if [[ $line =~ ^[[:space:]]+ ]]; then
      gap=1
      line=${line:${#BASH_REMATCH[0]}}
    fi
    line=${line#"$w"}
    if ((n > 1 && !gap)); then
      if [[ $w == "=" && ${_kelp_words[n - 1]} == -* && ${_kelp_words[n - 1]} != *=* ]]; then
        _kelp_words[n - 1]+="="
        joining=1
        continue
      fi
      if ((joining)); then
        _kelp_words[n - 1]+=$w
        joining=0
        continue
      fi
    fi
    joining=0
    _kelp_words[n++]=$w
  done
  _kelp_cur=${_kelp_words[n - 1]}
  unset '_kelp_words[n - 1]'
}

# Sets variable $1 to word $2 without its shell quoting: 'x', "x" and
# backslash escapes.
_kelp_unquote() {
  local _w=$2 _out=""
  if [[ ${#_w} -ge 2 && $_w == \'*\' ]]; then
    _out=${_w:1:${#_w}-2}
  elif [[ ${#_w} -ge 2 && $_w == \"*\" ]]; then
    _w=${_w:1:${#_w}-2}
    _out=${_w//\\\"/\"}
  else
    while [[ $_w == *\\* ]]; do
      _out+=${_w%%\\*}
      _w=${_w#*\\}
      _out+=${_w:0:1}
      _w=${_w:1}
    done
    _out+=$_w
  fi
  printf -v "$1" '%s' "$_out"
}

# Runs kelp with a listing option for configuration directory $1.
_kelp_listing() {
  local dir=$1 opt=$2
  [[ -d $dir ]] || return 0
  "${_kelp_cmd[@]}" -d "$dir" "$opt" </dev/null 2>/dev/null
}

# True for the files editors leave beside the ones they edit: swap files
# (.name.swp), backups (name~, name.json~) and autosaves (#name#, .#name).
_kelp_editor_file() {
  local base=${1##*/}
  [[ $base == *~ || $base == .*.sw? || $base == \#*\# || $base == .\#* ]]
}

# Quest names: files below DIR/quests (the directories of the listing are
# left out, since they cannot be run, and so are editors' files).
_kelp_quests() {
  local dir=$1 q
  while IFS= read -r q; do
    [[ -f $dir/quests/$q ]] && ! _kelp_editor_file "$q" && printf '%s\n' "$q"
  done < <(_kelp_listing "$dir" -l)
}

# Ship names: DIR/ships/NAME.json files, less editors' files.
_kelp_ships() {
  local dir=$1 s
  while IFS= read -r s; do
    [[ -f $dir/ships/$s.json ]] && ! _kelp_editor_file "$s" && printf '%s\n' "$s"
  done < <(_kelp_listing "$dir" -L)
}

# Keys of the hold DIR/holds/SHIP.json, a JSON object of strings: every
# other JSON string, starting with the first, is a key.
_kelp_hold_keys() {
  local file=$1/holds/$2.json
  [[ -r $file ]] || return 0
  grep -oE '"([^"\\]|\\.)*"' "$file" 2>/dev/null |
    awk 'NR % 2 == 1' |
    sed -e 's/^"//' -e 's/"$//' \
        -e 's/\\u003c/</g' -e 's/\\u003e/>/g' -e 's/\\u0026/\&/g' \
        -e 's/\\\(.\)/\1/g'
}

_kelp() {
  local _kelp_words _kelp_cur
  _kelp_join_words

  local -a _kelp_cmd
  _kelp_unquote '_kelp_cmd[0]' "${_kelp_words[0]}"
  # shellcheck disable=SC2088 # a literal ~/ typed on the line
  [[ ${_kelp_cmd[0]} == "~/"* ]] && _kelp_cmd[0]=$HOME/${_kelp_cmd[0]#"~/"}
  [[ ${_kelp_cmd[0]} == */* ]] || _kelp_cmd=(command "${_kelp_cmd[0]}")

  # Replay the options as kelp parses them: they stop at the first word
  # without a dash, at a lone "-" and after "--"; a text option takes the
  # next word whatever it is.
  local dir=.kelp want="" in_opts=1 npos=0 w name value
  local -A given=()
  local i
  for ((i = 1; i < ${#_kelp_words[@]}; i++)); do
    _kelp_unquote w "${_kelp_words[i]}"
    if [[ -n $want ]]; then
      given[$want]=$w
      want=""
      continue
    fi
    if ((!in_opts)) || [[ $w != -* || $w == - ]]; then
      in_opts=0
      ((npos++))
      continue
    fi
    if [[ $w == -- ]]; then
      in_opts=0
      continue
    fi
    name=${w#-}
    name=${name#-}
    if [[ $name == *=* ]]; then
      value=${name#*=}
      name=${name%%=*}
    else
      case $name in
        [dcCeEHh]) want=$name; continue ;;
        *) value=true ;;
      esac
    fi
    given[$name]=$value
  done
  [[ -n ${given[d]-} ]] && dir=${given[d]}
  # shellcheck disable=SC2088
  [[ $dir == "~/"* ]] && dir=$HOME/${dir#"~/"}

  local cur=$_kelp_cur prefix="" kind=""
  if [[ -n $want ]]; then
    kind=$want
  elif ((in_opts)) && [[ $cur == -*=* ]]; then
    # -d=DIR and friends: complete the value. When bash splits at = only
    # the value is replaced; otherwise the whole word is.
    name=${cur%%=*}
    name=${name#-}
    name=${name#-}
    case $name in [dcCeEHh]) kind=$name ;; esac
    [[ $COMP_WORDBREAKS == *=* ]] || prefix=${cur%%=*}=
    cur=${cur#*=}
  elif ((in_opts)) && [[ $cur == -* ]]; then
    kind=option
  else
    # A positional word: its meaning depends on the mode, chosen with
    # kelp's precedence (-c -C -e -E -l -L -H -h, else a run).
    local mode=run m
    for m in c C e E l L H h; do
      case $m in
        l | L) [[ ${given[$m]-false} =~ ^(1|t|T|TRUE|true|True)$ ]] || continue ;;
        *) [[ -n ${given[$m]-} ]] || continue ;;
      esac
      mode=$m
      break
    done
    case $mode:$npos in
      run:0) kind=c ;;
      run:1) kind=C ;;
      h:0) kind=key ;;
      l:* | L:* | h:*) kind=none ;;
      *) kind=free ;;
    esac
  fi

  local candidates=""
  case $kind in
    d)
      compopt -o filenames 2>/dev/null
      COMPREPLY=()
      while IFS= read -r w; do COMPREPLY+=("$prefix$w"); done < <(compgen -d -- "$cur")
      return 0
      ;;
    c | e) candidates=$(_kelp_quests "$dir") ;;
    C | E | H | h) candidates=$(_kelp_ships "$dir") ;;
    key) candidates=$(_kelp_hold_keys "$dir" "${given[h]}") ;;
    option) candidates=$'-C\n-E\n-H\n-L\n-c\n-d\n-e\n-h\n-help\n-l\n-v' ;;
    free) compopt -o default 2>/dev/null ;;
  esac

  COMPREPLY=()
  while IFS= read -r w; do
    [[ -n $w && $w == "$cur"* ]] && COMPREPLY+=("$prefix$w")
  done <<<"$candidates"
  return 0
}

complete -F _kelp kelp
