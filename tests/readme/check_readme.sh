#!/usr/bin/env bash
# The README's transcripts are what the built tool prints.
#
# Every indented block of README.md whose first line begins with "$ " is a transcript, and the
# table below has one row for each. The check runs a row's commands in order, each in a fresh
# bash, in a scratch folder laid out as the source folder (build/puftest is the binary under
# test, the row's files are fresh copies), and builds the block from what they print as a UTF-8
# terminal shows it when the run is over: "$ " and the command, then its output with the bell
# left out, the backspaces and carriage returns applied, the code page 437 bytes converted to
# UTF-8 (every output is taken as code page 437; ASCII stays as it is) and a typed answer echoed
# after the question. The README block must be exactly that text.
#
# Usage (from anywhere; BINARY defaults to build/puftest, README to README.md of this tree):
#   check_readme.sh [BINARY [README]]               check every block; a difference is shown
#                                                  as a diff and fails the check
#   check_readme.sh --show BLOCK [BINARY [README]]  print a block as the tool makes it now,
#                                                  ready to paste into the README; BLOCK is a
#                                                  name from the table, or "all"
# After a change of behaviour, paste the --show output over the block in README.md. To add a
# block, write it into README.md and add its row here. CTest runs the check on the build's tool
# (test Readme.TranscriptsAreWhatTheToolPrints). The commands run with LC_ALL=C.UTF-8 in a
# scratch folder under TMPDIR.
#
# Table columns, separated by "|":
#   block      the README section heading the block stands under; "#2" for the second there
#   files      files of the source folder the commands use, copied fresh for the block
#   user       "-": whoever runs the check; "not-root": the block shows a user other than root,
#              and when the check runs as root, the commands run as user nobody
#   answer     "-": nothing is typed (standard input is empty); "wait": the block ends with the
#              question waiting for its answer; anything else is typed at the question, followed
#              by Enter, and standard input then ends
#   meanwhile  "-", or a command run after the question appeared and before the answer is typed
#              (in this check's shell, so a file it opens stays open until the command ends)
#   commands   the commands shown after "$ ", separated by " ; "; the answer is the standard
#              input of each, and the one that asks reads it
set -uo pipefail

table=$(cat <<'EOF'
# block                                 | files                      | user     | answer | meanwhile             | commands
Sound buffer                            | examples/sound.puf         | -        | -      | -                     | ./build/puftest examples/sound.puf ; echo $?
Empty buffer                            | -                          | -        | -      | -                     | touch empty.puf ; ./build/puftest empty.puf ; echo $?
Corrupt buffer                          | examples/corrupt.puf       | -        | -      | -                     | ./build/puftest examples/corrupt.puf ; echo $?
Incomplete last message: the question   | examples/torn.puf          | -        | wait   | -                     | ./build/puftest examples/torn.puf
Torn inside the last header             | examples/torn-header.puf   | -        | wait   | -                     | ./build/puftest examples/torn-header.puf
Declined                                | examples/torn.puf          | -        | n      | -                     | ./build/puftest examples/torn.puf ; echo $?
After a removal                         | examples/torn.puf          | -        | j      | -                     | cp examples/torn.puf copy.puf ; ./build/puftest copy.puf ; echo $? ; wc -c copy.puf ; ./build/puftest copy.puf
File changed while the question waited  | examples/torn.puf          | -        | j      | echo Hallo >>copy.puf | cp examples/torn.puf copy.puf ; ./build/puftest copy.puf ; echo $?
Buffer open in another program          | examples/torn.puf          | -        | j      | exec 3<copy.puf       | cp examples/torn.puf copy.puf ; ./build/puftest copy.puf ; echo $?
Zerberus buffers                        | examples/torn-zerberus.puf | -        | wait   | -                     | ./build/puftest examples/torn-zerberus.puf
A wrong length in a middle message      | examples/wrong-len.puf     | -        | -      | -                     | ./build/puftest examples/wrong-len.puf ; echo $?
A wrong length in a middle message #2   | examples/wrong-len.puf     | -        | -      | -                     | grep -abo '^EMP:' examples/wrong-len.puf ; grep -abo '^LEN: [0-9]*' examples/wrong-len.puf
New mail behind a torn message          | examples/torn-appended.puf | -        | -      | -                     | ./build/puftest examples/torn-appended.puf ; echo $?
Other endings                           | -                          | -        | -      | -                     | ./build/puftest ; ./build/puftest nosuch.puf
Reparieren                              | examples/wrong-len.puf examples/sound.puf | - | j | - | cp examples/wrong-len.puf copy.puf ; ./build/puftest --repair copy.puf ; echo $? ; ./build/puftest copy.puf ; cmp copy.puf examples/sound.puf && cmp copy.puf.bak examples/wrong-len.puf && echo gleich ; rm copy.puf.bak
A buffer that may not be written        | examples/torn.puf          | not-root | j      | -                     | cp -f examples/torn.puf locked.puf ; chmod a-w locked.puf ; ./build/puftest locked.puf ; echo $?
EOF
)

here=$(cd "$(dirname "$0")/../.." && pwd)
show=""
if [ "${1:-}" = --show ]; then
    show=${2:?"--show needs a block name or all"}
    shift 2
fi
binary=${1:-$here/build/puftest}
readme=${2:-$here/README.md}
source_dir=$(cd "$(dirname "$readme")" && pwd)
[ -x "$binary" ] || { echo "readme: no binary at $binary" >&2; exit 2; }
[ -f "$readme" ] || { echo "readme: no README at $readme" >&2; exit 2; }

export LC_ALL=C.UTF-8
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
mkdir "$scratch/bin" "$scratch/readme"
cp "$binary" "$scratch/bin/puftest"
chmod 755 "$scratch/bin/puftest"

# The README's transcript blocks, one file each, and an index of "key<TAB>file".
LC_ALL=C awk -v dir="$scratch/readme" '
    function finish() {
        if (block == "") return
        sub(/\n+$/, "\n", block)
        file = dir "/" ++count
        printf "%s", block >file
        close(file)
        print key "\t" file >(dir "/index")
        block = ""
    }
    /^#/ { finish(); heading = $0; sub(/^#+[ \t]*/, "", heading); seen = 0; previous = ""; next }
    block != "" && ($0 ~ /^    / || $0 == "") { block = block $0 "\n"; next }
    { finish() }
    previous == "" && /^    \$ / {
        seen++
        key = heading (seen > 1 ? " #" seen : "")
        block = $0 "\n"
    }
    { previous = $0 }
    END { finish(); close(dir "/index") }
' "$readme"
touch "$scratch/readme/index"

# Turns a command's raw output into what the terminal shows: $1 the output, $2 how it was
# answered (typed, wait or none), $3 the typed answer. Ends with 3 when a command that should
# wait at the question did not ask, after writing its whole output.
terminal_view() {
    LC_ALL=C awk -v mode="$2" -v answer="$3" '
        { all = all $0 "\n" }
        END {
            q = index(all, "(j/n)? ")
            if (mode == "wait" && q > 0) {
                all = substr(all, 1, q + 6)
            } else if (mode == "typed" && q > 0) {
                all = substr(all, 1, q + 6) answer "\r\n" substr(all, q + 7)
            }
            line = ""; col = 0; n = length(all)
            for (i = 1; i <= n; i++) {
                c = substr(all, i, 1)
                if (c == "\n") { print line; line = ""; col = 0 }
                else if (c == "\r") col = 0
                else if (c == "\b") { if (col > 0) col-- }
                else if (c != "\a") { line = substr(line, 1, col) c substr(line, col + 2); col++ }
            }
            if (line != "") print line
            if (mode == "wait" && q == 0) exit 3
        }' "$1" | iconv -f CP437 -t UTF-8
}

# Waits until the output holds the question or the command ended, then runs the meanwhile
# command and types the answer; keeps what the meanwhile command opened until the end.
feed_answer() {
    local control=$1 answer=$2 meanwhile=$3 tries=0
    exec 9>"$control/input"
    until grep -aqF '(j/n)? ' "$control/out" || [ -e "$control/done" ]; do
        tries=$((tries + 1))
        [ "$tries" -lt 3000 ] || break
        sleep 0.01
    done
    if grep -aqF '(j/n)? ' "$control/out"; then
        [ "$meanwhile" = - ] || eval "$meanwhile"
        printf '%s\n' "$answer" >&9
    fi
    exec 9>&-
    until [ -e "$control/done" ]; do sleep 0.01; done
}

trim() {
    local text=$1
    text=${text#"${text%%[![:space:]]*}"}
    printf '%s' "${text%"${text##*[![:space:]]}"}"
}

# Runs one row and writes the block it makes to $scratch/<number>/expected; fails when a
# command could not be run or did not ask where the row waits at the question.
make_block() {
    local number=$1 files=$2 user=$3 answer=$4 meanwhile=$5 commands=$6
    local control="$scratch/$number" work=${7:-"$scratch/$number/src"} status=0 mode command file
    local result=0
    local as_user=()
    mkdir -p "$control" "$work/build"
    ln -sfn "$scratch/bin/puftest" "$work/build/puftest"
    for file in $files; do
        [ "$file" = - ] && continue
        mkdir -p "$work/$(dirname "$file")"
        cp "$source_dir/$file" "$work/$file" || return 1
    done
    if [ "$user" = not-root ] && [ "$(id -u)" = 0 ]; then
        chown -R 65534:65534 "$work"
        as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
    fi
    case $answer in
        -) mode=none ;;
        wait) mode="wait" ;;
        *) mode=typed ;;
    esac
    : >"$control/expected"
    local rest="$commands ; "
    while [ -n "$rest" ]; do
        command=$(trim "${rest%% ; *}")
        rest=${rest#* ; }
        rm -f "$control/out" "$control/done" "$control/input"
        : >"$control/out"
        if [ "$mode" = typed ]; then
            mkfifo "$control/input"
            (cd "$work" && feed_answer "$control" "$answer" "$meanwhile") &
            local feeder=$!
            (cd "$work" && exec "${as_user[@]}" bash -c "(exit $status); $command") \
                <"$control/input" >"$control/out" 2>&1
            status=$?
            : >"$control/done"
            wait "$feeder"
        else
            (cd "$work" && exec "${as_user[@]}" bash -c "(exit $status); $command") \
                </dev/null >"$control/out" 2>&1
            status=$?
        fi
        printf '$ %s\n' "$command" >>"$control/expected"
        if ! terminal_view "$control/out" "$mode" "$answer" >>"$control/expected"; then
            echo "readme: '$command' did not ask the question its row waits at" \
                "(answer \"wait\"): it ends now without asking" >&2
            result=1
        fi
    done
    sed -i 's/^./    &/' "$control/expected"
    return "$result"
}

failures=0
number=0
declare -A checked=()
while IFS='|' read -r block files user answer meanwhile commands; do
    block=$(trim "$block")
    [ -z "$block" ] || [ "${block:0:1}" = "#" ] && continue
    number=$((number + 1))
    if [ -n "${checked[$block]+set}" ]; then
        echo "readme: the table has two rows for '$block'" >&2
        failures=$((failures + 1))
        continue
    fi
    checked[$block]=1
    [ -n "$show" ] && [ "$show" != all ] && [ "$show" != "$block" ] && continue
    bad=0
    if ! make_block "$number" "$(trim "$files")" "$(trim "$user")" "$(trim "$answer")" \
        "$(trim "$meanwhile")" "$(trim "$commands")" </dev/null; then
        echo "readme: the row of '$block' does not fit what its commands do" >&2
        bad=1
    fi
    if [ -n "$show" ]; then
        [ "$show" = all ] && echo "== $block"
        cat "$scratch/$number/expected"
        failures=$((failures + bad))
        continue
    fi
    file=$(awk -F '\t' -v key="$block" '$1 == key { print $2 }' "$scratch/readme/index")
    if [ -z "$file" ]; then
        echo "readme: README.md has no transcript block '$block'" >&2
        bad=1
    elif ! cmp -s "$file" "$scratch/$number/expected"; then
        echo "readme: README block '$block' is not what the tool prints" \
            "(- README, + tool; see it with --show '$block'):" >&2
        diff -u --label README.md --label tool "$file" "$scratch/$number/expected" >&2
        bad=1
    fi
    failures=$((failures + bad))
done <<<"$table"

# The README has every block typed in one scratch folder, and any of them typed again: so all
# of them run twice more, in order, in one folder, and must show the same.
if [ -z "$show" ]; then
    for pass in 1 2; do
        number=0
        while IFS='|' read -r block files user answer meanwhile commands; do
            block=$(trim "$block")
            [ -z "$block" ] || [ "${block:0:1}" = "#" ] && continue
            number=$((number + 1))
            make_block "again$pass-$number" "$(trim "$files")" "$(trim "$user")" \
                "$(trim "$answer")" "$(trim "$meanwhile")" "$(trim "$commands")" \
                "$scratch/one-folder" </dev/null || true
            file=$(awk -F '\t' -v key="$block" '$1 == key { print $2 }' "$scratch/readme/index")
            if [ -n "$file" ] && ! cmp -s "$file" "$scratch/again$pass-$number/expected"; then
                echo "readme: README block '$block' shows otherwise when typed again in the" \
                    "folder of the blocks before it (round $pass; - README, + tool):" >&2
                diff -u --label README.md --label tool "$file" \
                    "$scratch/again$pass-$number/expected" >&2
                failures=$((failures + 1))
            fi
        done <<<"$table"
    done
fi

if [ -n "$show" ]; then
    [ "$show" = all ] || [ -n "${checked[$show]+set}" ] ||
        { echo "readme: the table has no block '$show'" >&2; exit 2; }
    exit "$((failures > 0))"
fi
while IFS=$'\t' read -r key file; do
    if [ -z "${checked[$key]+set}" ]; then
        echo "readme: README block '$key' has no row in the table of $0" >&2
        failures=$((failures + 1))
    fi
done <"$scratch/readme/index"
# What the README quotes from the source must hold too: every path under src/ it names exists,
# and the run-time error's place is explained from the transcript beside it: the file number
# is that file's in the table of src/base/ending.cpp, the hexadecimal line is the decimal line
# named, and that line of the file holds the call named.
while read -r path; do
    if [ ! -e "$source_dir/$path" ]; then
        echo "readme: README.md names $path, which does not exist" >&2
        failures=$((failures + 1))
    fi
done < <(grep -o '`src/[^`* ]*`' "$readme" | tr -d '`' | sort -u)
place=$(tr '\n' ' ' <"$readme" | sed -n 's/.*; \([0-9A-F]\{4\}\) is *`src\/\([^`]*\)`) and LLLL the line in that file, in hexadecimal (\([0-9A-F]\{4\}\) is line \([0-9]*\) of this version, where `\([A-Za-z]*\)`.*/\1 \2 \3 \4 \5/p')
read -r file_number file_path line_hex line_number call <<<"$place"
if [ -z "$call" ]; then
    echo "readme: README.md explains no run-time error place (\"FFFF is \`src/...\`\", \"LLLL is line N of this version, where \`Call\`\")" >&2
    failures=$((failures + 1))
else
    transcript=$(awk -F '\t' '$1 == "A buffer that may not be written" { print $2 }' "$scratch/readme/index")
    if [ -z "$transcript" ] || ! grep -qF "at $file_number:$line_hex." "$transcript"; then
        echo "readme: the run-time error place $file_number:$line_hex explained in README.md is not the one its transcript shows" >&2
        failures=$((failures + 1))
    fi
    if ! grep -qE "^[[:space:]]*\{\"${file_path//./\\.}\", 0x$file_number\}," "$source_dir/src/base/ending.cpp"; then
        echo "readme: README.md gives $file_number as the number of src/$file_path; src/base/ending.cpp does not" >&2
        failures=$((failures + 1))
    fi
    if [ "$((16#$line_hex))" -ne "$line_number" ]; then
        echo "readme: README.md says $line_hex is line $line_number; it is line $((16#$line_hex))" >&2
        failures=$((failures + 1))
    elif ! sed -n "${line_number}p" "$source_dir/src/$file_path" | grep -qF "$call("; then
        echo "readme: line $line_number of src/$file_path does not call $call, as README.md says" >&2
        failures=$((failures + 1))
    fi
fi

if [ "$failures" -gt 0 ]; then
    echo "readme: $failures of the README's transcripts or quotations from the source are wrong or unchecked" >&2
    exit 1
fi
echo "readme: all ${#checked[@]} transcript blocks are what the tool prints"
