#!/usr/bin/env python3
"""Tests that drive the whole program: recording and replay, the JSON
snapshot, frame dumps, the differential run, and pq_session running the
program's translation as the program does.

Usage: program_tests.py TEST PEBBLEQUEST PQ_SESSION EMBEDDED_IMAGE
"""
import hashlib
import json
import os
import re
import signal
import struct
import subprocess
import sys
import tempfile
import time

HASH_LINE = re.compile(r"^\[AUTO\] Frame (-?\d+) hash: ([0-9A-F]{8})$", re.M)


def program_env(scratch, extra_env=None):
    """The environment of a program run in `scratch`: its home there, sound and
    video on SDL's dummy drivers, no PPU trace, and `extra_env`."""
    env = dict(os.environ)
    env.update({"HOME": scratch, "XDG_DATA_HOME": os.path.join(scratch, "data"),
                "SDL_AUDIODRIVER": "dummy", "SDL_VIDEODRIVER": "dummy"})
    env.pop("KELP_PPU_TRACE", None)
    env.update(extra_env or {})
    return env


def run(program, args, scratch, extra_env=None, expect=0):
    done = subprocess.run([program] + args, cwd=scratch, env=program_env(scratch, extra_env), capture_output=True, text=True,
                          timeout=600, stdin=subprocess.DEVNULL)
    if done.returncode != expect:
        sys.exit(f"{program} {' '.join(args)}: exit {done.returncode}, wanted {expect}\n"
                 f"stdout:\n{done.stdout[-4000:]}\nstderr:\n{done.stderr[-4000:]}")
    return done


def save_dir(scratch, name):
    path = os.path.join(scratch, name)
    os.makedirs(path, exist_ok=True)
    return ["--save-dir", path]


def hashes(output):
    return HASH_LINE.findall(output)


def test_record_replay(pebblequest, session, scratch):
    frames = 100
    dump = ["--limit-frames", str(frames), "--dump-frames", ",".join(str(n) for n in range(1, frames + 1))]
    recording = os.path.join(scratch, "session.txt")
    for folder in ("rec", "play", "idle"):
        os.makedirs(os.path.join(scratch, folder))
    recorded = run(session, dump + ["--record-input", recording, "--screenshot-prefix", "rec/shot"]
                   + save_dir(scratch, "save-rec"), scratch, {"PQ_SESSION_KEYS": "1"})
    text = open(recording).read()
    tokens = [t for t in text.strip().split(",") if t]
    if not tokens:
        sys.exit(f"the recording holds no presses: {text!r}\n{recorded.stderr[-2000:]}")
    replayed = run(session, dump + ["--input", "@" + recording, "--screenshot-prefix", "play/shot"]
                   + save_dir(scratch, "save-play"), scratch)
    want, got = hashes(recorded.stdout), hashes(replayed.stdout)
    if len(want) != frames or want != got:
        first = next((i for i, (a, b) in enumerate(zip(want, got)) if a != b), min(len(want), len(got)))
        sys.exit(f"replay differs from the recording at frame {first + 1}: "
                 f"{want[first:first + 3]} != {got[first:first + 3]}")
    idle = run(session, dump + ["--screenshot-prefix", "idle/shot"] + save_dir(scratch, "save-idle"), scratch)
    if hashes(idle.stdout) == want:
        sys.exit("the recorded presses changed no frame: the test did not exercise input")
    print(f"{len(tokens)} recorded segments replayed: {frames} frame hashes equal")


def test_record_from_savestate(pebblequest, session, scratch):
    """A recording of a run started from a savestate says so in its first
    line, with the cycle the savestate's machine stands at, and replays, from
    that savestate, to the machine recorded; also from a savestate whose
    name holds a line end (and text that would read as a token), which the
    line shows as a shell word in $'...'."""
    start = os.path.join(scratch, "start.json")
    first = os.path.join(scratch, "start.state")
    run(pebblequest, ["--headless", "--limit-frames", "150", "--save-state-file", first, "--dump-state", start]
        + save_dir(scratch, "save-start"), scratch)
    with open(start) as f:
        cycle = json.load(f)["total_cycles"]
    second = os.path.join(scratch, "start\nf0:L:100.state")
    with open(first, "rb") as f, open(second, "wb") as out:
        out.write(f.read())
    for n, state in enumerate((first, second)):
        recording = os.path.join(scratch, f"session{n}.txt")
        frames = ["--limit-frames", "100", "--load-state-file", state]
        recorded = os.path.join(scratch, f"recorded{n}.json")
        run(session, frames + ["--record-input", recording, "--dump-state", recorded]
            + save_dir(scratch, f"save-rec{n}"), scratch, {"PQ_SESSION_KEYS": "1"})
        lines = open(recording).read().split("\n")
        shown = shell_word(state)
        if not (lines[0].startswith("# Recorded from a savestate (start ")
                and f", cycle {cycle}): the savestate {shown}, kept as " in lines[0]):
            sys.exit(f"the recording does not begin with its savestate {shown} at cycle {cycle}: {lines[0]!r}")
        tokens = [t for t in "".join(lines[1:]).strip().split(",") if t]
        if not tokens:
            sys.exit(f"the recording holds no presses: {lines!r}")
        replayed = os.path.join(scratch, f"replayed{n}.json")
        run(pebblequest, ["--headless"] + frames + ["--input", "@" + recording, "--dump-state", replayed]
            + save_dir(scratch, f"save-play{n}"), scratch)
        idle = os.path.join(scratch, f"idle{n}.json")
        run(pebblequest, ["--headless"] + frames + ["--dump-state", idle] + save_dir(scratch, f"save-idle{n}"),
            scratch)
        want, got = open(recorded).read(), open(replayed).read()
        if want != got:
            sys.exit(f"the replay from the savestate differs from the recorded run:\n{want[:600]}\n{got[:600]}")
        if open(idle).read() == want:
            sys.exit("the recorded presses changed nothing: the test did not exercise input")
        print(f"{len(tokens)} recorded segments replayed from {state!r}: the state dumps agree")


def shell_word(text):
    """`text` as the recording's first line quotes it for the shell."""
    if any(ord(c) < 0x20 or ord(c) == 0x7F for c in text):
        escapes = {"\n": "\\n", "\t": "\\t", "\r": "\\r", "'": "\\'", "\\": "\\\\"}
        return "$'" + "".join(escapes.get(c, f"\\x{ord(c):02X}" if ord(c) < 0x20 or ord(c) == 0x7F else c)
                              for c in text) + "'"
    return "'" + text.replace("'", "'\\''") + "'"


def replay_options(recording):
    """The options that the recording's first line ends with."""
    first = open(recording).read().split("\n")[0]
    at = first.rfind(": replay with ")
    if not first.startswith("# Recorded from ") or at < 0:
        sys.exit(f"the recording names no start to replay from: {first!r}")
    return first[at + len(": replay with "):]


def bash(program, options, args, scratch, expect=0):
    """Runs `program` with the first line's `options` pasted into bash, then
    `args` (quoted)."""
    command = f"{shell_word(program)} {options} " + " ".join(shell_word(a) for a in args)
    done = subprocess.run(["bash", "-c", command], cwd=scratch, env=program_env(scratch), capture_output=True,
                          text=True, timeout=600, stdin=subprocess.DEVNULL)
    if done.returncode != expect:
        sys.exit(f"bash -c {command!r}: exit {done.returncode}, wanted {expect}\nstderr:\n{done.stderr[-3000:]}")
    return done


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def test_replay_start(pebblequest, session, scratch):
    """A recording names its start in its first line and keeps a savestate
    of it beside itself. A replay that starts from another machine (the
    battery RAM its own run saved in the same folder, a savestate saved over
    since, the wrong start in a differential run) is refused before it runs,
    with exit status 1, saying what differs and how to replay exactly; the
    first line's options replay it to the machine recorded, in any folder,
    again and again, without writing over the player's saves; without its
    first line it applies to any start."""
    frames = ["--limit-frames", "100"]
    folder = os.path.join(scratch, "player")
    os.makedirs(folder)
    # From power-on, in the player's folder: the run saves its battery RAM there.
    recording = os.path.join(scratch, "power on.txt")
    recorded = os.path.join(scratch, "recorded.st")
    run(session, frames + ["--save-dir", folder, "--record-input", recording, "--save-state-file", recorded],
        scratch, {"PQ_SESSION_KEYS": "1"})
    saved = file_bytes(os.path.join(folder, "Pebblequest.sav"))
    first = open(recording).read().split("\n")[0]
    if not first.startswith("# Recorded from power-on (start ") or ", blank battery RAM, " not in first:
        sys.exit(f"the first line names no start at power-on with blank battery RAM: {first!r}")
    refused = run(pebblequest, ["--headless"] + frames + ["--save-dir", folder, "--input", "@" + recording,
                  "--save-state-file", os.path.join(scratch, "never.st")], scratch, expect=1)
    options = replay_options(recording)
    for words in ("was recorded from another machine than this run starts from: it began at power-on with blank "
                  "battery RAM, and this run begins with battery RAM ", f"It replays exactly with {options} ",
                  "remove its start line"):
        if words not in refused.stderr:
            sys.exit(f"the refusal does not say {words!r}:\n{refused.stderr[-3000:]}")
    if os.path.exists(os.path.join(scratch, "never.st")) or file_bytes(os.path.join(folder, "Pebblequest.sav")) != saved:
        sys.exit("the refused replay wrote its outputs or the player's battery RAM")
    for n in range(2):
        replayed = os.path.join(scratch, f"replayed{n}.st")
        bash(pebblequest, options, ["--headless"] + frames + ["--save-state-file", replayed], scratch)
        if file_bytes(replayed) != file_bytes(recorded):
            sys.exit(f"replay {n + 1} with {options} does not end with the machine recorded")
    if file_bytes(os.path.join(folder, "Pebblequest.sav")) != saved:
        sys.exit("the replay wrote over the player's battery RAM")
    # Without its first line the recording applies to this start on purpose;
    # with a note above it, or as the stage of a killed recording, it is
    # still checked; a start line that was edited cannot be read.
    lines = open(recording).read().split("\n")
    variants = {"bare.txt": lines[1:], "noted.txt": ["# my best run", ""] + lines,
                "joined.txt": ["c3000000:A:2000000,"] + lines,
                "two starts.txt": lines + [lines[0].replace(", cycle 0)", ", cycle 1)")],
                "edited.txt": [lines[0].replace(", sound,", ", stereo,")] + lines[1:],
                os.path.basename(recording) + ".tmp-v1": lines}
    for name, text in variants.items():
        with open(os.path.join(scratch, name), "w") as f:
            f.write("\n".join(text))
    run(pebblequest, ["--headless"] + frames + ["--save-dir", folder, "--input", "@" + os.path.join(scratch, "bare.txt")],
        scratch)
    def replayed_as(path):
        return f"It replays exactly with {options} ".replace(f"@{shell_word(recording)}", f"@{shell_word(path)}")
    for name, words in (("noted.txt", replayed_as(os.path.join(scratch, "noted.txt"))),
                        ("edited.txt", "in a line that cannot be read"),
                        ("joined.txt", replayed_as(os.path.join(scratch, "joined.txt"))),
                        ("two starts.txt", "names 2 starts"),
                        (os.path.basename(recording) + ".tmp-v1", replayed_as(recording + ".tmp-v1"))):
        refused = run(pebblequest, ["--headless"] + frames + ["--save-dir", folder, "--input",
                      "@" + os.path.join(scratch, name)], scratch, expect=1)
        if words not in refused.stderr:
            sys.exit(f"{name}: the refusal does not say {words!r}:\n{refused.stderr[-3000:]}")
    # Given as text, the refusal names the same text.
    refused = run(pebblequest, ["--headless"] + frames + ["--save-dir", folder, "--input", open(recording).read()],
                  scratch, expect=1)
    if 'It replays exactly with --save-dir "$(mktemp -d)" --load-state-file ' not in refused.stderr or \
            "and the same --input" not in refused.stderr:
        sys.exit(f"the refusal of a script given as text names no save folder of its own:\n{refused.stderr[-3000:]}")
    # A recording started from its own kept start replays from it too, in a
    # save folder of the replay's own.
    kept = options.split("--load-state-file ")[1].split(" --input")[0]
    again = os.path.join(scratch, "again.txt")
    bash(session, f"--load-state-file {kept}", frames + ["--save-dir", folder, "--record-input", again,
         "--save-state-file", os.path.join(scratch, "again.st")], scratch)
    if '--save-dir "$(mktemp -d)"' not in replay_options(again):
        sys.exit(f"the replay options name no save folder of the replay's own: {replay_options(again)!r}")
    bash(pebblequest, replay_options(again), ["--headless"] + frames + ["--save-state-file",
         os.path.join(scratch, "again-replayed.st")], scratch)
    if file_bytes(os.path.join(scratch, "again.st")) != file_bytes(os.path.join(scratch, "again-replayed.st")):
        sys.exit("the recording from its own kept start does not replay to the machine recorded")

    # From a savestate that the run itself saves over at its end.
    state = os.path.join(scratch, "it's\nhere.st")
    run(pebblequest, ["--headless", "--limit-frames", "150", "--save-state-file", state]
        + save_dir(scratch, "s-state"), scratch)
    recording = os.path.join(scratch, "from state.txt")
    recorded = os.path.join(scratch, "recorded-state.st")
    run(session, frames + ["--load-state-file", state, "--save-state-file", state, "--record-input", recording]
        + save_dir(scratch, "s-rec"), scratch, {"PQ_SESSION_KEYS": "1"})
    with open(state, "rb") as f, open(recorded, "wb") as out:
        out.write(f.read())
    refused = run(pebblequest, ["--headless"] + frames + ["--load-state-file", state, "--input", "@" + recording]
                  + save_dir(scratch, "s-other"), scratch, expect=1)
    if f"and the savestate {shell_word(state)} holds another one" not in refused.stderr:
        sys.exit(f"the replay from the saved-over savestate is not refused for it:\n{refused.stderr[-3000:]}")
    options = replay_options(recording)
    if "\n" in options:
        sys.exit(f"the replay options hold a line end: {options!r}")
    # A recording of an earlier version names its savestate by the cycle it
    # stood at: a run from another cycle is refused.
    earlier = os.path.join(scratch, "earlier.txt")
    with open(earlier, "w") as f:
        f.write("# Recorded from the savestate 'x.st' (the machine at cycle 5): replay with --load-state-file 'x.st'\n"
                + "\n".join(open(recording).read().split("\n")[1:]))
    refused = run(pebblequest, ["--headless"] + frames + ["--load-state-file", state, "--input", "@" + earlier]
                  + save_dir(scratch, "s-earlier"), scratch, expect=1)
    if "was recorded from a savestate at cycle 5, and this run starts from a savestate at cycle" not in refused.stderr:
        sys.exit(f"the recording of an earlier version is not refused for its cycle:\n{refused.stderr[-3000:]}")
    replayed = os.path.join(scratch, "replayed-state.st")
    bash(pebblequest, options, ["--headless"] + frames + ["--save-state-file", replayed], scratch)
    if file_bytes(replayed) != file_bytes(recorded):
        sys.exit(f"the replay with {options} does not end with the machine recorded")
    # A differential run starts from the savestate it is given, or at power-on.
    refused = run(pebblequest, ["--differential-frames", "2", "--input", "@" + recording], scratch, expect=1)
    if "it began from a savestate (the machine at cycle " not in refused.stderr or \
            "--differential-state " not in refused.stderr:
        sys.exit(f"the differential run at power-on is not refused for its start:\n{refused.stderr[-3000:]}")
    copy = options.split("--load-state-file ")[1].split(" --input")[0]
    bash(pebblequest, f"--differential-state {copy} --input @{shell_word(recording)}", ["--differential-frames", "2"],
         scratch)
    # A kept start that was saved over is never offered as the way to replay.
    bash("cp", f"{shell_word(os.path.join(scratch, 'recorded.st'))} {copy}", [], scratch)
    refused = run(pebblequest, ["--headless"] + frames + ["--load-state-file", state, "--input", "@" + recording]
                  + save_dir(scratch, "s-spoiled"), scratch, expect=1)
    if "holds another machine (it was saved over or damaged)" not in refused.stderr or \
            "It replays exactly" in refused.stderr:
        sys.exit(f"the saved-over kept start is offered:\n{refused.stderr[-3000:]}")
    print("replays from another start are refused; the first line's options replay to the machine recorded")


def test_record_to_the_end(pebblequest, session, scratch):
    """A recording holds the live input up to the end of its run, also where
    the run ends after the last poll of the event pump (at --limit, or on a
    stop signal after a slice): Right, held to the end, is in the recording
    over the run's last slice, in which the stand-in reads it once more, and
    the replay ends with the machine recorded."""
    for how in ("limit", "signal"):
        recording = os.path.join(scratch, f"{how}.txt")
        recorded = os.path.join(scratch, f"{how}-recorded.json")
        args = ["--record-input", recording, "--dump-state", recorded] + save_dir(scratch, f"save-rec-{how}")
        if how == "limit":
            stop = ["--limit", "1500000"]
            run(session, stop + args, scratch, {"PQ_SESSION_KEYS": "right"})
        else:
            # Ended by SIGTERM a while after the recording began (the
            # stand-in's first frames, about half a second, keep the LCD off
            # and read no keys); where the signal comes does not matter.
            log = os.path.join(scratch, "signal-stderr.txt")
            with open(log, "w") as err:
                live = subprocess.Popen([session, "--limit-frames", "3600"] + args, cwd=scratch,
                                        env=program_env(scratch, {"PQ_SESSION_KEYS": "right"}),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
            deadline = time.monotonic() + 120
            while "[AUTO] Recording live input" not in open(log).read():
                if time.monotonic() > deadline or live.poll() is not None:
                    live.kill()
                    live.wait()
                    sys.exit(f"the session began no recording:\n{open(log).read()[-2000:]}")
                time.sleep(0.05)
            time.sleep(1.5)
            live.send_signal(signal.SIGTERM)
            if live.wait(timeout=120) != 0:
                sys.exit(f"the session ended with {live.returncode}:\n{open(log).read()[-2000:]}")
            with open(recorded) as f:
                stop = ["--limit-frames", str(json.load(f)["completed_frames"] + 1)]
        if ":R:" not in open(recording).read():
            sys.exit(f"{how}: the recording holds no press of Right: {open(recording).read()!r}")
        replayed = os.path.join(scratch, f"{how}-replayed.json")
        run(pebblequest, ["--headless"] + stop + ["--input", "@" + recording, "--dump-state", replayed]
            + save_dir(scratch, f"save-play-{how}"), scratch)
        with open(recorded) as f:
            want = json.load(f)
        with open(replayed) as f:
            got = json.load(f)
        if want != got:
            sys.exit(f"{how}: the replay ends with another machine than the recorded run (the pebble at "
                     f"{got['wram_bank_0_c000_cfff'][0]} against {want['wram_bank_0_c000_cfff'][0]}); the "
                     f"recording: {open(recording).read()!r}")
        print(f"{how}: the replay of {' '.join(stop)} ends with the machine recorded")


def test_dump_state(pebblequest, session, scratch):
    path = os.path.join(scratch, "state.json")
    run(pebblequest, ["--headless", "--limit-frames", "5", "--dump-state", path] + save_dir(scratch, "s"), scratch)
    with open(path) as f:
        state = json.load(f)
    keys = ["a", "f", "b", "c", "d", "e", "h", "l", "sp", "pc", "cycles", "total_cycles", "completed_frames", "ly",
            "ppu_mode", "rtc", "hram_ff80_ff90", "hram_ff80_fffe", "wram_bank_0_c000_cfff",
            "wram_bank_1_d000_dfff", "eram_a000_a0ff", "host_configuration", "semantic_transaction",
            "dispatch_fallbacks"]
    if list(state) != keys:
        sys.exit(f"keys {list(state)} != {keys}")
    sizes = {"hram_ff80_ff90": 17, "hram_ff80_fffe": 127, "wram_bank_0_c000_cfff": 4096,
             "wram_bank_1_d000_dfff": 4096, "eram_a000_a0ff": 256}
    for key, size in sizes.items():
        if len(state[key]) != size or not all(0 <= b <= 255 for b in state[key]):
            sys.exit(f"{key}: {len(state[key])} bytes, wanted {size}")
    if state["hram_ff80_ff90"] != state["hram_ff80_fffe"][:17]:
        sys.exit("the two high-RAM arrays disagree")
    if list(state["rtc"]) != ["seconds", "minutes", "hours", "day_low", "day_high", "cycle_remainder", "active"]:
        sys.exit(f"rtc keys {list(state['rtc'])}")
    if list(state["host_configuration"]) != ["present", "applied", "enabled", "policy_id", "sha256"]:
        sys.exit(f"host_configuration keys {list(state['host_configuration'])}")
    if list(state["semantic_transaction"]) != ["sequence", "outcome", "dirty_ranges"]:
        sys.exit(f"semantic_transaction keys {list(state['semantic_transaction'])}")
    if state["completed_frames"] < 4 or state["f"] & 0x0F:
        sys.exit(f"completed_frames {state['completed_frames']}, f {state['f']}")
    # A snapshot that could not be written is refused before the run starts.
    missing = os.path.join(scratch, "no-such-folder", "state.json")
    failed = run(pebblequest, ["--headless", "--limit-frames", "1", "--dump-state", missing]
                 + save_dir(scratch, "s2"), scratch, expect=1)
    if f"Cannot write --dump-state '{missing}': folder '{os.path.dirname(missing)}' does not exist" \
            not in failed.stderr or "[LIMIT]" in failed.stderr:
        sys.exit(f"no refusal before the run:\n{failed.stderr}")


def ppm_hash(data):
    header = b"P6\n160 144\n255\n"
    if len(data) != 69135 or not data.startswith(header):
        sys.exit(f"PPM of {len(data)} bytes, header {data[:15]!r}")
    h = 0
    body = data[len(header):]
    for i in range(0, len(body), 3):
        pixel = 0xFF000000 | body[i] << 16 | body[i + 1] << 8 | body[i + 2]
        h = ((h * 33) ^ pixel) & 0xFFFFFFFF
    return f"{h:08X}"


def test_frame_dumps(pebblequest, session, scratch):
    # Without the folder the run is refused before it starts.
    done = run(pebblequest, ["--headless", "--limit-frames", "4", "--dump-frames", "2,4",
                             "--dump-present-frames", "3", "--screenshot-prefix", "out/run"]
               + save_dir(scratch, "s"), scratch, expect=1)
    if hashes(done.stdout) or "Cannot write --screenshot-prefix 'out/run_00002.ppm': folder 'out' does not exist" \
            not in done.stderr:
        sys.exit(f"without the folder:\n{done.stdout}\n{done.stderr}")
    os.makedirs(os.path.join(scratch, "out"))
    done = run(pebblequest, ["--headless", "--limit-frames", "4", "--dump-frames", "2,4",
                             "--dump-present-frames", "3", "--screenshot-prefix", "out/run"]
               + save_dir(scratch, "s2"), scratch)
    names = re.findall(r"^\[AUTO\] Saved screenshot: (.*)$", done.stdout, re.M)
    if names[0] != os.path.join("out", "run_00002.ppm") or not names[1].startswith("out/run_guest_00003_present_"):
        sys.exit(f"saved {names}")
    for (frame, printed), name in zip(hashes(done.stdout), names):
        with open(os.path.join(scratch, name), "rb") as f:
            if ppm_hash(f.read()) != printed:
                sys.exit(f"frame {frame}: the file's pixels do not hash to {printed}")


def differential(pebblequest, scratch, args, expect=0):
    return run(pebblequest, ["--differential"] + args + save_dir(scratch, "s"), scratch, expect=expect).stderr


def test_differential_steps(pebblequest, session, scratch):
    err = differential(pebblequest, scratch, ["10000"])
    # The program runs its translation: no step falls back, and the line
    # adds nothing it left uncompared.
    if "[DIFF] Matched 10000/10000 steps at " not in err or \
            not re.search(r"^\[DIFF\] Matched generated and interpreter execution for 10000 steps / \d+ frames$",
                          err, re.M):
        sys.exit(err)


def test_differential_frames(pebblequest, session, scratch):
    err = differential(pebblequest, scratch, ["--differential-frames", "600", "--differential-no-memory",
                                              "--differential-log", "0"])
    if not re.search(r"^\[DIFF\] Matched generated and interpreter execution for \d+ steps / 600 frames; registers "
                     r"and state alone: no memory, frame buffers or palettes compared \(--differential-no-memory\)$",
                     err, re.M):
        sys.exit(err)


def test_differential_memory(pebblequest, session, scratch):
    err = differential(pebblequest, scratch, ["--differential-frames", "4", "--differential-log", "0",
                                              "--input", "c0:RA:200000,f2:U:1"])
    if not re.search(r"for \d+ steps / 4 frames$", err, re.M):
        sys.exit(err)


def test_differential_inject_mismatch(pebblequest, session, scratch):
    err = differential(pebblequest, scratch, ["--differential-inject-mismatch", "1234"], expect=1)
    want = [r"^\[DIFF\] Injected mismatch at step 1234$",
            r"^\[DIFF\] Mismatch at step 1234 before [0-9A-F]{3}:[0-9A-F]{4} opcode=[0-9A-F]{2} [0-9A-F]{2} [0-9A-F]{2}$",
            r"^\[DIFF\] a mismatch: \d+ != \d+$", r"^\[DIFF\] Generated PC=", r"^\[DIFF\] Interpreter PC="]
    for pattern in want:
        if not re.search(pattern, err, re.M):
            sys.exit(f"no line {pattern}:\n{err}")


def data_mod(image, entries):
    """A data mod for the image: (offset, replacement bytes) entries."""
    out = bytearray(b"GBDMOD1\0" + struct.pack("<IIQ", 1, 92, len(image)) + hashlib.sha256(image).digest()
                    + b"session".ljust(32, b"\0") + struct.pack("<I", len(entries)))
    for offset, replacement in entries:
        out += struct.pack("<II", offset, len(replacement)) + image[offset:offset + len(replacement)] + replacement
    return bytes(out)


def test_session_translation(pebblequest, session, scratch, image_path):
    # pq_session runs the program's translation: the same fallbacks to the
    # interpreter and the same machine at the end, and a data mod on
    # translated code (a JR -2 at the entry point) said and left unseen as
    # in the program, where the interpreter alone would loop there.
    with open(image_path, "rb") as f:
        image = f.read()
    with open(os.path.join(scratch, "code.gbdmod"), "wb") as f:
        f.write(data_mod(image, [(0x100, b"\x18\xFE"), (0x134, b"Z")]))
    for mod in ([], ["--data-mod", "code.gbdmod"]):
        states, lines = [], []
        for program in (pebblequest, session):
            name = os.path.basename(program)
            path = os.path.join(scratch, f"{name}{len(mod)}.json")
            done = run(program, ["--headless", "--limit-frames", "300", "--dump-state", path] + mod
                       + save_dir(scratch, f"s-{name}{len(mod)}"), scratch)
            with open(path) as f:
                states.append(json.load(f))
            lines.append([line for line in done.stderr.splitlines() if line.startswith("[DATA-MOD]")])
        program_state, session_state = states
        what = "with the code-byte mod" if mod else "without a mod"
        if session_state["dispatch_fallbacks"] != program_state["dispatch_fallbacks"]:
            sys.exit(f"{what}: pq_session fell back {session_state['dispatch_fallbacks']} times, "
                     f"the program {program_state['dispatch_fallbacks']} times")
        differing = [key for key in program_state if session_state.get(key) != program_state[key]]
        if differing:
            sys.exit(f"{what}: pq_session ends with other {', '.join(differing)} than the program")
        if lines[0] != lines[1]:
            sys.exit(f"{what}: the program says {lines[0]}, pq_session {lines[1]}")
        if mod and not any("Entry 1 of 2 at 0x100 (2 bytes) patches translated code" in line for line in lines[0]):
            sys.exit(f"the program does not say that translated code does not see the mod: {lines[0]}")
    print(f"pq_session and the program: {program_state['dispatch_fallbacks']} fallbacks in 300 frames, "
          "the same machine, the same mod lines")


def main():
    name, pebblequest, session, image_path = sys.argv[1:5]
    test = globals()["test_" + name]
    with tempfile.TemporaryDirectory(prefix="pq_program_") as scratch:
        if name == "session_translation":
            test(pebblequest, session, scratch, image_path)
        else:
            test(pebblequest, session, scratch)


if __name__ == "__main__":
    main()
