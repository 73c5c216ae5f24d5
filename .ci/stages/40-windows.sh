#!/usr/bin/env bash
# Windows build: cross-builds puftest.exe with mingw-w64, then runs the
# end-to-end suites that the default workflow built in ./build (Linux programs)
# against the .exe under Wine, headless, in a scratch prefix.
# PUFTEST_HOST_BUILD and PUFTEST_WINDOWS_BUILD name other build directories.
set -euo pipefail
cd "$(dirname "$0")/../.."
host_build=${PUFTEST_HOST_BUILD:-build}
windows_build=${PUFTEST_WINDOWS_BUILD:-build-windows}

source .ci/lib.sh

stage_start=$SECONDS
ci_install g++-mingw-w64-x86-64 wine wine64
echo "windows: packages ready after $((SECONDS - stage_start)) s"

cmake --preset windows -B "$windows_build" >/dev/null
cmake --build "$windows_build"
exe="$(cd "$windows_build" && pwd)/puftest.exe"
echo "windows: puftest.exe built after $((SECONDS - stage_start)) s"

# Suites that run the tool as a program; the fault-injection suite is not
# among them: it interposes POSIX calls with LD_PRELOAD, which a Windows
# program under Wine never makes.
suites=()
for suite in "$host_build"/tests/e2e/e2e_*_test "$host_build"/tests/reliability/reliability_interrupt_test \
             "$host_build"/tests/reliability/reliability_large_test; do
    [ -x "$suite" ] && suites+=("$suite")
done
if [ ${#suites[@]} -eq 0 ]; then
    echo "windows: no end-to-end suite in $host_build; run the default workflow first" >&2
    exit 1
fi

# Wine builds the command line from separate arguments and quotes each that
# is empty or holds a blank or a quotation mark, and the tool splits it by the
# same standard rules, so every case gets its arguments as given. These cases
# run a second time through a small launcher that hands the tool the text a
# user would type instead: its own name, then the arguments joined by single
# blanks, nothing quoted (blanks alone are then no argument at all).
raw_cases=(Driver.NoWordGivesUsage)

# Cases whose input or whose expected result Wine cannot give, by name, with
# the reason printed below.
skips=(
    "Driver.FailedConsoleWriteEndsWithItsErrorNumber|expects POSIX errno values: closed output is 006 (ERROR_INVALID_HANDLE) on Windows, a broken pipe 233 under Wine (232 on Windows)"
    "Driver.ClosedOutputNeverWritesIntoTheBuffer|expects exit code 9 (EBADF); closed output is 6 (ERROR_INVALID_HANDLE) on Windows"
    "Driver.ReaderLeavingAfterTenBytesEndsWithBrokenPipe|expects exit code 32 (EPIPE); a closed pipe is 233 under Wine (232 on Windows)"
    "Driver.MissingNameOnAUtf8TerminalAndInTheCLocale|POSIX rules: Wine makes a terminal a Windows console (drawn with cursor escapes, checked below), and takes a name's bytes in the C locale as another code page than the tool's"
    "Console.Utf8TerminalGetsCharactersEverythingElseTheBytes|Wine makes a terminal a Windows console, which it draws with cursor escapes; the console's characters are checked below"
    "Interrupt.WhileTheQuestionWaits|waits until /proc shows the tool in read(0); Wine's ReadFile waits in rt_sigsuspend for its server (Removal.InterruptAtTheQuestionLeavesTheFile covers the case)"
    "Walk.ReadOnlyBufferIsCheckedAndItsCutRefused|makes the file immutable or runs the tool as another user, which the root-owned Wine prefix refuses; Windows would also say 005, not 001 or 013"
    "Removal.BufferOpenElsewhereIsNotCut|the test holds the file open with a Linux open(), which Wine's share modes do not see; Windows refuses through the share mode of the cut's own open"
    "Driver.StandardInputThatIsTheBufferNeverAnswers|Wine gives no file information (GetFileInformationByHandle fails) for a standard input inherited from a Linux process, so the tool cannot tell it is the buffer"
    "Driver.OnlyARegularFileIsABuffer|FIFOs, sockets and /dev/zero are Unix files; the NUL device is checked below"
    "Repair.BufferOpenElsewhereIsNotRepaired|the test holds the file open with a Linux open(), which Wine's share modes do not see; Windows refuses through the share mode of the guard's own open, as for the cut"
    "Repair.ReadOnlyBufferIsNotRepaired|makes the file immutable, which Wine reports as 005 (access denied), not 001; the repair's own steps run under Wine in the other Repair cases"
    "Console.ControlBytesOfASummaryAreShownNotObeyed|Wine makes a terminal a Windows console, which it draws with cursor escapes of its own"
    "Console.ControlBytesOfANameAreShownNotObeyed|Wine makes a terminal a Windows console, which it draws with cursor escapes of its own"
    "Console.EveryControlByteIsShownAsItsCodePage437Character|Wine makes a terminal a Windows console, which it draws with cursor escapes of its own"
    "Console.Utf8ControlsOfASummaryAreShownNotObeyed|Wine makes a terminal a Windows console, which it draws with cursor escapes of its own"
    "Console.NoC1ByteReachesATerminalOfAnEightBitLocale|POSIX locales: a Windows console takes UTF-16 whatever the locale, and Wine draws it with cursor escapes of its own"
    "Driver.StandardOutputThatIsTheBufferIsNeverWritten|Wine gives no file information (GetFileInformationByHandle fails) for a standard output inherited from a Linux process, so the tool cannot tell it is the buffer"
    "Interrupt.WhileOutputWaits|waits until /proc shows the tool asleep in its write; under Wine the tool sleeps waiting for its server from the start, so Ctrl-C would come before the write"
)

filter="-"
known=""
for suite in "${suites[@]}"; do
    known+=$("$suite" --gtest_list_tests | awk '/^[^ ]/ {group = $1} /^  / {print group $1}')$'\n'
done
raw_filter=""
for name in "${raw_cases[@]}"; do
    grep -qxF "$name" <<<"$known" ||
        echo "windows: warning: the launcher list names $name, which no suite has any more" >&2
    echo "windows: run again with the command line as typed (see raw_command_line.exe): $name"
    raw_filter+="$name:"
done
for entry in "${skips[@]}"; do
    name=${entry%%|*}
    grep -qxF "$name" <<<"$known" ||
        echo "windows: warning: the skip list names $name, which no suite has any more" >&2
    echo "windows: skipped under Wine: $name: ${entry#*|}"
    filter+="$name:"
done

# A scratch prefix, no display, no Mono or Gecko installer; one persistent
# server so that each run of the tool starts in a fraction of a second.
scratch=$(mktemp -d)
export WINEPREFIX="$scratch/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
    wineserver -k 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
wine_start=$SECONDS
if ! wineboot --init >"$scratch/wineboot.log" 2>&1; then
    cat "$scratch/wineboot.log" >&2
    exit 1
fi
wineserver -w
wineserver -p
# The first program under a new server starts Wine's device services, which
# keep its standard error open as long as the server lives; a test reading the
# tool's output to its end would wait for them.
wine "$exe" </dev/null >>"$scratch/wineboot.log" 2>&1 || true
echo "windows: Wine prefix ready in $((SECONDS - wine_start)) s"

x86_64-w64-mingw32-g++ -std=c++20 -O2 -Wall -Wextra -Werror -static \
    -o "$scratch/raw_command_line.exe" .ci/windows/raw_command_line.cpp -lshell32

export PUFTEST_BINARY="$exe"
passed=0
failed=0
skipped=${#skips[@]}
tests_start=$SECONDS
# Runs one suite with a filter and a launcher and adds up its outcome.
run_suite() {
    local suite=$1 filter=$2 launcher=$3 status=0 p f s
    local log="$scratch/${suite##*/}.log"
    PUFTEST_LAUNCHER="$launcher" "$suite" --gtest_filter="$filter" >"$log" 2>&1 || status=$?
    p=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\.$/\1/p' "$log")
    f=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\?, listed below:$/\1/p' "$log")
    s=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\?, listed below:$/\1/p' "$log")
    passed=$((passed + ${p:-0}))
    failed=$((failed + ${f:-0}))
    skipped=$((skipped + ${s:-0}))
    echo "windows: ${suite##*/} (${launcher##*/}): ${p:-0} passed, ${f:-0} failed, ${s:-0} skipped itself"
    if [ "$status" -ne 0 ]; then
        cat "$log"
        [ -n "$f" ] || failed=$((failed + 1))  # ended before its summary
    else
        grep -A1 ': Skipped$' "$log" | grep -v -e ': Skipped$' -e '^--$' | sed 's/^/    /' || true
    fi
}
for suite in "${suites[@]}"; do
    run_suite "$suite" "$filter" wine
done
run_suite "$host_build/tests/e2e/e2e_driver_test" "$raw_filter" "wine $scratch/raw_command_line.exe"

# The skipped console failures with the numbers Windows gives them: a full
# disk is 101 as everywhere, a closed standard output ERROR_INVALID_HANDLE.
check_exit() {
    local want=$1 what=$2 got=0
    shift 2
    "$@" || got=$?
    if [ "$got" -eq "$want" ]; then
        passed=$((passed + 1))
    else
        echo "windows: $what: exit code $got, expected $want" >&2
        failed=$((failed + 1))
    fi
}
check_exit 101 "standard output on a full disk" wine "$exe" examples/sound.puf </dev/null >/dev/full
check_exit 6 "standard output closed" wine "$exe" examples/sound.puf </dev/null >&-
check_exit 6 "usage with standard output closed" wine "$exe" </dev/null >&-

# Runs the tool in the scratch directory and compares exit code and output.
check_run() {
    local want_exit=$1 want_out=$2 what=$3 got_exit=0
    shift 3
    (cd "$scratch" && "$@" </dev/null >run.out) || got_exit=$?
    local got want
    got=$(od -An -c "$scratch/run.out" | tr -s ' \n' ' ')
    want=$(printf '%s' "$want_out" | od -An -c | tr -s ' \n' ' ')
    if [ "$got_exit" -eq "$want_exit" ] && [ "$got" = "$want" ]; then
        passed=$((passed + 1))
    else
        echo "windows: $what: exit code $got_exit, output$got; expected $want_exit,$want" >&2
        failed=$((failed + 1))
    fi
}
# Only Windows hands over the program name inside the command line: a name
# with blanks comes in quotation marks, and none of it may reach the buffer name.
mkdir -p "$scratch/mit leer"
cp "$exe" "$scratch/mit leer/puf test.exe"
check_run 1 $'\r\n\r\nDatei nicht vorhanden: KEINE.PUF\r\n' "program name with blanks" \
    wine "mit leer/puf test.exe" keine.puf zwei
# Only a disk file is a buffer: the NUL device is a missing file.
check_run 1 $'\r\n\r\nDatei nicht vorhanden: NUL\r\n' "the NUL device" wine "$exe" NUL

# As typed at a Windows prompt: quotation marks group, so a name with a blank
# reaches the tool whole (the file named by its first word would be reported
# empty).
cp examples/sound.puf "$scratch/Box 1.puf"
printf 'Box' >"$scratch/Box"
sound_run=$'\r\nPufferformat: ZCONNECT\r\n\r\nPuffer wird \x81berpr\x81ft...     \b\b\b\b\b    3\r\nPufferdatei ist ok.\r\n'
check_run 0 "$sound_run" "quoted name with a blank, typed" \
    wine "$scratch/raw_command_line.exe" "$exe" '"Box 1.puf"'
check_run 1 $'\r\n\r\nDatei nicht vorhanden: MEIN PUFFER\r\n' "quoted missing name, typed" \
    wine "$scratch/raw_command_line.exe" "$exe" '"mein puffer"' zwei
# Umlauts come in UTF-16 and are opened by it; the message shows them in code
# page 437 ("M\x9aLL" is "MÜLL").
cp examples/sound.puf "$scratch/Grüße.puf"
check_run 0 "$sound_run" "name with umlauts" env LC_ALL=C.UTF-8 wine "$exe" "Grüße.puf"
check_run 1 $'\r\n\r\nDatei nicht vorhanden: M\x9aLL.PUF\r\n' "missing name with an umlaut" \
    env LC_ALL=C.UTF-8 wine "$exe" "Müll.puf"
# "/?" is the Windows spelling of --help: the same usage text with every option,
# which the driver suite checks line by line.
(cd "$scratch" && wine "$exe" --help </dev/null >help.out) || true
help_text=$(cat "$scratch/help.out"; printf x)
check_run 0 "${help_text%x}" "/?" wine "$exe" "/?"
grep -q "Dokumentation: README.md" "$scratch/help.out" || {
    echo "windows: --help does not name the README" >&2
    failed=$((failed + 1))
}
version=$(sed -n 's/^project(puftest VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
check_run 0 "puftest $version"$'\r\n' "--version" wine "$exe" --version

# A console gets characters through the wide-character API, whatever its
# code page. Wine turns a terminal into such a console and draws it with
# cursor escapes of its own, so only the characters are compared.
if command -v script >/dev/null; then
    (cd "$scratch" && LC_ALL=C.UTF-8 script -qec "wine '$exe' 'Müll.puf'" /dev/null </dev/null >console.out) || true
    shown=$(sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$scratch/console.out" | tr -d '\r')
    if grep -qxF "Datei nicht vorhanden: MÜLL.PUF" <<<"$shown"; then
        passed=$((passed + 1))
    else
        echo "windows: console output: $(od -An -c "$scratch/console.out" | tr -s ' \n' ' ')" >&2
        failed=$((failed + 1))
    fi
    # Control bytes of a summary field are data: the console shows the
    # characters code page 437 draws for them (ESC [2J would clear it).
    printf 'EMP: karl@kiste.zer\r\nABS: anna@punkt.zer\r\nEDA: 19961231235959W+0\r\nBET: rot\033[2J\a\b\177ende\r\nLEN: 4000\r\n\r\nHallo' \
        >"$scratch/steuer.puf"
    (cd "$scratch" && LC_ALL=C.UTF-8 script -qec "wine '$exe' steuer.puf </dev/null" /dev/null </dev/null >console.out) || true
    shown=$(sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$scratch/console.out" | tr -d '\r')
    if grep -qxF "Betreff:   rot←[2J•◘⌂ende" <<<"$shown"; then
        passed=$((passed + 1))
    else
        echo "windows: console output of control bytes: $(od -An -c "$scratch/console.out" | tr -s ' \n' ' ')" >&2
        failed=$((failed + 1))
    fi
else
    echo "windows: skipped: the console's characters (no 'script' to give Wine a terminal)"
    skipped=$((skipped + 2))
fi

echo "windows: suites under Wine took $((SECONDS - tests_start)) s, the stage $((SECONDS - stage_start)) s"
echo "wine: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
