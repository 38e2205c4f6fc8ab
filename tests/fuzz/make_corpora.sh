#!/bin/sh
# Makes the seed corpora of the fuzz targets again (tests/fuzz/corpus/NAME):
# files the program and the runtime wrote themselves, and the known bad
# cases beside them. Needs the normal build (build/pebblequest,
# build/pq_session) and the fuzz build (cmake --preset fuzz && cmake --build
# --preset fuzz), both of the stand-in cartridge.
#   tests/fuzz/make_corpora.sh [BUILD_DIR] [FUZZ_BUILD_DIR]
set -e
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
fuzz="$(cd "${2:-$root/build-fuzz}" && pwd)"
corpus="$root/tests/fuzz/corpus"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

for name in savestate persist_files input_script data_mod host_config; do
    rm -rf "${corpus:?}/$name"
    mkdir -p "$corpus/$name"
done

# Savestates the program wrote (the fuzz target runs the same stand-in image
# as the program), and damaged copies: cut, one byte more, the DMG model on
# the CGB-only cartridge.
mkdir -p "$scratch/save"
"$build/pebblequest" --headless --save-dir "$scratch/save" --limit-frames 120 \
    --save-state-file "$corpus/savestate/program-120-frames" >/dev/null 2>&1
python3 - "$corpus/savestate" <<'EOF'
import sys
folder = sys.argv[1]
good = open(f"{folder}/program-120-frames", "rb").read()
core_model = 56 + 32  # the header, then config.model in the core state
bad = {
    "bad-empty": b"",
    "bad-header-only": good[:56],
    "bad-cut-in-the-core-state": good[:700],
    "bad-one-byte-more": good + b"\0",
    "bad-dmg-model": good[:core_model] + b"\0" + good[core_model + 1:],
}
for name, data in bad.items():
    open(f"{folder}/{name}", "wb").write(data)
EOF

# Battery RAM and clock inputs from the runtime's own save.
PQ_FUZZ_WRITE_SEED="$corpus/persist_files" "$fuzz/fuzz/fuzz_persist_files" >/dev/null 2>&1

# Input scripts: a recording the program made of a simulated player, and
# hand-written scripts, good and bad (the target reads frame lists too).
PQ_SESSION_KEYS=1 SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy "$build/pq_session" --limit-frames 100 \
    --record-input "$corpus/input_script/recorded-session" --save-dir "$scratch/save" >/dev/null 2>&1
printf 'f120:A:5,c5000:UB:300,p1000-90000/7000:T:100' >"$corpus/input_script/every-form"
printf '1,2,3,60,2147483647' >"$corpus/input_script/frame-list"
printf 'abc,,-5,99999999999' >"$corpus/input_script/bad-frame-list"
printf '10:Q:5' >"$corpus/input_script/bad-button"
printf 'c18446744073709551615:A:2' >"$corpus/input_script/bad-overflow"
printf 'p5-1/0:A:1' >"$corpus/input_script/bad-period"

# Data mods for the target's image (it sets the image size and digest of
# files whose first byte is odd, as "G" is): one and two entries, and bad ones.
python3 - "$corpus/data_mod" <<'EOF'
import struct, sys
folder = sys.argv[1]
image = bytearray(((i * 7 + (i >> 8)) & 0xFF) for i in range(2 * 0x4000))
image[0x147], image[0x149] = 0x19, 0

def mod(entries, count=None):
    out = b"GBDMOD1\0" + struct.pack("<IIQ", 1, 92, len(image)) + bytes(32) + b"corpus".ljust(32, b"\0")
    out += struct.pack("<I", len(entries) if count is None else count)
    for offset, replacement in entries:
        out += struct.pack("<II", offset, len(replacement)) + bytes(image[offset:offset + len(replacement)])
        out += replacement
    return out

files = {
    "one-entry": mod([(0x134, b"Z")]),
    "two-entries": mod([(0x150, b"\x00\x01\x02"), (0x4000, b"\xff" * 16)]),
    "bad-overlap": mod([(0x150, b"\x00\x01"), (0x151, b"\x02")]),
    "bad-past-the-image": mod([(0x7FFF, b"\x01\x02")]),
    "bad-source": mod([(0x200, b"\x01")])[:-2] + b"\x00\x01",
    "bad-count": mod([(0x134, b"Z")], count=3),
    "bad-cut": mod([(0x134, b"Z")])[:60],
}
for name, data in files.items():
    open(f"{folder}/{name}", "wb").write(data)
EOF

# Policy texts the runtime's printer wrote, and bad ones.
PQ_FUZZ_WRITE_SEED="$corpus/host_config" "$fuzz/fuzz/fuzz_host_config" >/dev/null 2>&1

ls -l "$corpus"/*
