#!/bin/bash
# Tests of scripts/game-scale-build.sh that need no build: the script is
# sourced, which defines its functions and runs nothing.
#
#   game_scale_build_test.sh <case> <scratch dir>
#
#   summarise_large  the compile summary of a stats file far larger than a
#                    pipe holds: every line read, the five slowest printed,
#                    exit 0 under the script's own shell options
#   step_failure     a failing command stops the script with a line naming
#                    its step, line, command and exit status
set -u
script="$(dirname "$0")/../../scripts/game-scale-build.sh"
case_name=$1
scratch=$2
mkdir -p "$scratch"

fail() { printf 'FAIL %s: %s\n' "$case_name" "$*"; exit 1; }

case $case_name in
summarise_large)
    # 200,000 compiles (about 9 MB of sort output): a reader that stopped
    # after five lines would cut the writer off. User seconds 1 to 200,000;
    # the slowest is the last line.
    stats="$scratch/compiles.txt"
    awk 'BEGIN { for (i = 1; i <= 200000; i++)
                     printf "%d.5 %d.0 0.5 %d /build/pq_generated.dir/unit_%06d.cpp.o\n", i % 97, i, 1024 * (i % 500), i }' \
        >"$stats"
    out=$(bash -c 'source "$1"; summarise "$2"' _ "$script" "$stats" 2>&1)
    status=$?
    [ "$status" -eq 0 ] || fail "summarise exited $status: $out"
    grep -q 'over 200000 files' <<<"$out" || fail "not every line counted: $out"
    slowest=$(sed -n '/^slowest compiles/,$p' <<<"$out" | tail -n +2)
    [ "$(wc -l <<<"$slowest")" -eq 5 ] || fail "expected five slowest compiles: $slowest"
    head -1 <<<"$slowest" | grep -q '200000\.0 .* unit_200000\.cpp\.o$' || fail "slowest first: $slowest"
    tail -1 <<<"$slowest" | grep -q 'unit_199996\.cpp\.o$' || fail "fifth slowest last: $slowest"
    ;;
step_failure)
    # A failing command, and a failing pipeline inside a function (whose
    # status passes through a subshell and the function to the script): the
    # command, the line of the script (-c) where it failed, what is named.
    while IFS='|' read -r failing line named; do
        out=$(bash -c 'source "$1"; log=/tmp/build-log.txt; step "compile of the generated code"
                       copy() { sh -c "exit 7" | cat; }
                       say before; '"$failing"'; say after' _ "$script" 2>&1)
        status=$?
        [ "$status" -eq 7 ] || fail "$failing: expected exit 7, got $status: $out"
        grep -q '^before$' <<<"$out" || fail "$failing: missing the output before the failure: $out"
        ! grep -q '^after$' <<<"$out" || fail "$failing: the script went on after the failure: $out"
        grep -qF 'step "compile of the generated code" failed (exit 7) at line '"$line: $named" <<<"$out" ||
            fail "$failing: step, line or command not named: $out"
        grep -qF 'log to /tmp/build-log.txt' <<<"$out" || fail "$failing: log not named: $out"
        [ "$(grep -c 'failed (exit' <<<"$out")" -eq 1 ] || fail "$failing: reported more than once: $out"
    done <<'CASES'
sh -c "exit 7"|3|sh -c "exit 7"
copy|2|cat
CASES
    ;;
*)
    fail "unknown case"
    ;;
esac
printf 'PASS %s\n' "$case_name"
