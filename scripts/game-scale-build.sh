#!/bin/bash
# The game's translation at full scale without the game image: writes the
# manifest-shaped image (the game's size and header, valid code laid out as
# generated/ describes the game), builds the program with it exactly as a
# player builds it with their image (PEBBLEQUEST_ROM, the release options of
# generated code), compares the translation with the interpreter in lock
# step and in normal mode, and prints what that costs and how close the
# shape came to the game's:
#
#   - the translation: time, summary, cases per unit against the check data,
#     the number of [VERIFY] lines (counted, not failed);
#   - the compile of the generated code and the link: wall time with the
#     build's own parallelism and with -j4, total compiler CPU time, peak
#     memory of the largest compiler process, the slowest units;
#   - the size of the linked program;
#   - lock step: from reset (played: a key pressed in STOP, the power
#     cycled where the random code hangs) and from random entry stubs, with
#     a random machine state each; the number of differences;
#   - normal mode: from the same starts' states, START_FRAMES frames (default
#     3) as the run loop runs them, translated against interpreted, compared
#     after every frame (the translated control flow that the lock step
#     never runs); the cases the translated machine reached, of how many,
#     and the number of differences;
#   - the translated code's speed against the interpreter on the image.
#
#   scripts/game-scale-build.sh [WORK_DIR]
#
# WORK_DIR (default: build-game-scale in the source tree) receives the
# translator's own build (tool/), the image (shaped.gb), the translation with
# its [VERIFY] lines (translation/), and the program's build (game/). Other
# builds on the machine change the wall times; the CPU times and the memory
# figures do not depend on them, and the load is printed beside each wall
# time. SEED picks another image; STARTS, START_STEPS and START_FRAMES,
# RESET_STEPS and SPEED_FRAMES size the runs.
set -euo pipefail

# Each step names itself (step); a command that fails stops the script with
# a line naming the step, the line, the command and its exit status. The
# trap reaches functions (-E); it reports in the script's own shell only, to
# which a failing pipeline or command substitution passes its status.
set -E
step_name="start"
step() { step_name=$1; }
failed() {   # failed <status> <line> <command>: the command's first line is enough to find it
    [ "$BASH_SUBSHELL" -eq 0 ] || return 0
    printf 'game-scale-build: step "%s" failed (exit %d) at line %d: %s\n' "$step_name" "$1" "$2" "${3%%$'\n'*}" >&2
    [ -z "${log:-}" ] || printf 'game-scale-build: the build steps log to %s\n' "$log" >&2
}
trap 'failed $? $LINENO "$BASH_COMMAND"' ERR

say() { printf '%s\n' "$*"; }
# The figures of one compile pass from the launcher's stats file (wall s,
# user s, system s, peak KB, object per line): totals, largest process and
# the five slowest compiles. awk reads sort's whole output (no head that
# would cut sort off mid-write).
summarise() {   # summarise <stats file>
    awk '{ user += $2; sys += $3; if ($4 > peak) { peak = $4; big = $5 } n += 1 }
         END { printf "compiler CPU time: %.0f s user + %.0f s system = %.1f min over %d files\n", user, sys,
                      (user + sys) / 60, n
               printf "largest compiler process: %.0f MB (%s)\n", peak / 1024, big }' "$1"
    say "slowest compiles (wall s, user s, peak MB):"
    sort -k2 -rn "$1" |
        awk 'NR <= 5 { n = split($5, p, "/"); printf "  %6.1f %6.1f %5.0f %s\n", $1, $2, $4 / 1024, p[n] }'
}
# Sourced (by its test), the script only defines its functions.
if [ "${BASH_SOURCE[0]}" != "$0" ]; then
    return 0
fi

root=$(cd "$(dirname "$0")/.." && pwd)
work=$(realpath -m "${1:-$root/build-game-scale}")
seed=${SEED:-1}
starts=${STARTS:-5000}
start_steps=${START_STEPS:-2000}
start_frames=${START_FRAMES:-3}
reset_steps=${RESET_STEPS:-1000000}
speed_frames=${SPEED_FRAMES:-30}
cores=$(nproc)
mkdir -p "$work"
log="$work/log.txt"
: > "$log"

load() { cut -d' ' -f1-3 /proc/loadavg; }
now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

say "== Machine: $cores cores, load $(load) (1, 5, 15 min)"

# The translator alone, to write the image before the program is configured
# with it.
step "build of the translator"
cmake -S "$root" -B "$work/tool" -G Ninja >>"$log" 2>&1
cmake --build "$work/tool" -j --target recompiler >>"$log" 2>&1
recompiler="$work/tool/recompiler"
step "shaped image"
"$recompiler" --shaped-image "$work/shaped.gb" --manifest "$root/generated" --seed "$seed"

say "== Translation"
step "translation"
t0=$(now)
"$recompiler" --image "$work/shaped.gb" --out "$work/translation" --manifest "$root/generated" --case-table \
    >"$work/translation.txt" 2>"$work/verify.txt" || { cat "$work/verify.txt"; false; }
t1=$(now)
say "translation time: $(seconds "$t0" "$t1") s"
cat "$work/translation.txt"
say "[VERIFY] lines: $(grep -c '^\[VERIFY\]' "$work/verify.txt" || true) (in $work/verify.txt)"

# The program's build with the image, every compile of generated code timed
# by a launcher: wall, user and system seconds, peak resident KB, object.
stats="$work/compiles.txt"
launcher="$work/compile-stats.sh"
cat >"$launcher" <<EOF
#!/bin/sh
out=""; prev=""
for a in "\$@"; do [ "\$prev" = "-o" ] && out=\$a; prev=\$a; done
case "\$out" in
*pq_generated*) exec /usr/bin/time -a -o "$stats" -f "%e %U %S %M \$out" "\$@" ;;
esac
exec "\$@"
EOF
chmod +x "$launcher"
game="$work/game"
step "configure and build of the program with the image"
cmake -S "$root" -B "$game" -G Ninja -DPEBBLEQUEST_ROM="$work/shaped.gb" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" \
    >>"$log" 2>&1
# Everything but the generated code first, and the translation itself.
cmake --build "$game" -j --target pq_app pq_runtime pq_platform pq_imgui_backends >>"$log" 2>&1
ninja -C "$game" generated/pq_generated/dispatch_ff.cpp >>"$log" 2>&1

objects() { find "$game" -path '*pq_generated.dir*' -name '*.o'; }
compile() {   # compile <jobs option>: the generated code and the link, timed
    objects | xargs -r rm -f
    rm -f "$game/pebblequest" "$stats"
    local before after t0 t1
    before=$(load)
    t0=$(now)
    cmake --build "$game" "$1" --target pebblequest >>"$log" 2>&1
    t1=$(now)
    after=$(load)
    say "compile and link, $2: $(seconds "$t0" "$t1") s wall (load before $before, after $after)"
}

step "compile of the generated code"
say "== Compile of the generated code ($(objects | wc -l) objects at the start; options: -O2 -g0)"
compile -j "the build's parallelism (Ninja's default: $((cores + 2)) jobs)"
summarise "$stats"
compile -j4 "-j4"
summarise "$stats"
size=$(stat -c %s "$game/pebblequest")
say "linked program: $size bytes ($(awk -v s="$size" 'BEGIN { printf "%.1f", s / 1048576 }') MiB); $(size "$game/pebblequest" | awk 'NR == 2 { printf "text %d, data %d, bss %d", $1, $2, $3 }')"

say "== Lock step and speed"
step "lock step and speed"
cmake --build "$game" -j --target transcheck_embedded >>"$log" 2>&1
"$game/carts/native/transcheck_embedded" "$work/shaped.gb" --steps "$reset_steps" --play --frames 0 \
    --stubs "$game/generated/pq_generated/stubs.txt" --starts "$starts" --start-steps "$start_steps" \
    --start-frames "$start_frames" --cases "$game/generated/pq_generated/cases.txt" \
    --speed-frames "$speed_frames" 2>/dev/null | grep -v '^\[KELP\]'
say "== Done: load $(load); logs in $work"
