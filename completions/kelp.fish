# fish completion for kelp.
#
# Completes option names, quest names (from `kelp -l`), ship names where a
# ship may stand (from `kelp -L`: after -C, -E, -H and -h, and as the second
# word of a run) and hold keys after `-h SHIP` (read from the hold file). A
# `-d DIR` earlier on the line is honoured. kelp is asked for listings only
# when the configuration directory exists, so completing never prompts.

# kelp's listing ($argv[3]: -l or -L) of configuration directory $argv[2],
# asking the kelp named by $argv[1].
function __kelp_listing
    set -l cmd $argv[1]
    test -d "$argv[2]"; or return 0
    if not string match -q '*/*' -- $cmd
        set cmd (command -s $cmd); or return 0
    end
    $cmd -d $argv[2] $argv[3] </dev/null 2>/dev/null
end

# True for the files editors leave beside the ones they edit: swap files
# (.name.swp), backups (name~, name.json~) and autosaves (#name#, .#name).
function __kelp_editor_file
    string match -qr -- '(^|/)(\.[^/]*\.sw.|[^/]*~|#[^/]*#|\.#[^/]*)$' $argv[1]
end

function __kelp_quests
    for q in (__kelp_listing $argv[1] $argv[2] -l)
        # Directories of the listing cannot be run; editors' files are left out.
        test -f "$argv[2]/quests/$q"; and not __kelp_editor_file $q; and printf '%s\tquest\n' $q
    end
end

function __kelp_ships
    for s in (__kelp_listing $argv[1] $argv[2] -L)
        test -f "$argv[2]/ships/$s.json"; and not __kelp_editor_file $s; and printf '%s\tship\n' $s
    end
end

# Keys of the hold $argv[1]/holds/$argv[2].json, a JSON object of strings:
# every other JSON string, starting with the first, is a key.
function __kelp_hold_keys
    set -l file "$argv[1]/holds/$argv[2].json"
    test -r $file; or return 0
    grep -oE '"([^"\\\\]|\\\\.)*"' $file 2>/dev/null |
        awk 'NR % 2 == 1' |
        sed -e 's/^"//' -e 's/"$//' \
            -e 's/\\\\u003c/</g' -e 's/\\\\u003e/>/g' -e 's/\\\\u0026/\&/g' \
            -e 's/\\\\\(.\)/\1/g' |
        while read -l key
            printf '%s\thold key\n' $key
        end
end

function __kelp_complete
    set -l words (commandline -opc)
    set -l cur (commandline -ct)
    set -l cmd $words[1]
    string match -q '~/*' -- $cmd; and set cmd $HOME/(string sub -s 3 -- $cmd)

    # Replay the options as kelp parses them: they stop at the first word
    # without a dash, at a lone "-" and after "--"; a text option takes the
    # next word whatever it is.
    set -l dir .kelp
    set -l want
    set -l in_opts 1
    set -l npos 0
    set -l names
    set -l values
    for w in $words[2..-1]
        if test -n "$want"
            set -a names $want
            set -a values $w
            set want
            continue
        end
        if test $in_opts -eq 0; or not string match -q -- '-*' $w; or test "$w" = -
            set in_opts 0
            set npos (math $npos + 1)
            continue
        end
        if test "$w" = --
            set in_opts 0
            continue
        end
        set -l name (string replace -r -- '^--?' '' $w)
        set -l value true
        if string match -q -- '*=*' $name
            set value (string split -m 1 -- = $name)[2]
            set name (string split -m 1 -- = $name)[1]
        else if string match -qr -- '^[dcCeEHh]$' $name
            set want $name
            continue
        end
        set -a names $name
        set -a values $value
    end

    # The last value given for each option wins.
    set -l given_c ''
    set -l given_C ''
    set -l given_e ''
    set -l given_E ''
    set -l given_l false
    set -l given_L false
    set -l given_H ''
    set -l given_h ''
    for i in (seq (count $names))
        switch $names[$i]
            case d
                set dir $values[$i]
            case c C e E l L H h
                set given_$names[$i] $values[$i]
        end
    end
    test -z "$dir"; and set dir .kelp
    string match -q '~/*' -- $dir; and set dir $HOME/(string sub -s 3 -- $dir)

    set -l kind
    set -l prefix
    if test -n "$want"
        set kind $want
    else if test $in_opts -eq 1; and string match -qr -- '^--?[^=]+=' $cur
        set -l parts (string split -m 1 -- = $cur)
        set prefix $parts[1]=
        set cur $parts[2]
        set -l name (string replace -r -- '^--?' '' $parts[1])
        string match -qr -- '^[dcCeEHh]$' $name; and set kind $name
    else if test $in_opts -eq 1; and string match -q -- '-*' $cur
        set kind option
    else
        # A positional word: its meaning depends on the mode, chosen with
        # kelp's precedence (-c -C -e -E -l -L -H -h, else a run).
        set -l mode run
        set -l truth 1 t T TRUE true True
        if test -n "$given_c"
            set mode c
        else if test -n "$given_C"
            set mode C
        else if test -n "$given_e"
            set mode e
        else if test -n "$given_E"
            set mode E
        else if contains -- $given_l $truth
            set mode l
        else if contains -- $given_L $truth
            set mode L
        else if test -n "$given_H"
            set mode H
        else if test -n "$given_h"
            set mode h
        end
        switch $mode:$npos
            case run:0
                set kind c
            case run:1
                set kind C
            case h:0
                set kind key
            case 'l:*' 'L:*' 'h:*'
                set kind none
            case '*'
                set kind free
        end
    end

    switch $kind
        case d
            __fish_complete_directories $cur | string replace -r -- '^' "$prefix"
        case c e
            __kelp_quests $cmd $dir | string replace -r -- '^' "$prefix"
        case C E H h
            __kelp_ships $cmd $dir | string replace -r -- '^' "$prefix"
        case key
            __kelp_hold_keys $dir $given_h
        case option
            printf '%s\t%s\n' \
                -C "Validate that the given ship is _C_orrect" \
                -E "Edit the given ship" \
                -H "Edit the hold for the given ship" \
                -L "List available Ships" \
                -c "Validate that the given quest is _c_orrect" \
                -d "The configuration directory to use" \
                -e "Edit the given quest" \
                -h "Output the given value from the given ship's hold" \
                -help "Print the usage listing" \
                -l "List available Quests" \
                -v "Run in Verbose mode" | string match -- "$cur*"
        case free
            __fish_complete_path $cur
    end
end

complete -c kelp -f -a '(__kelp_complete)'
