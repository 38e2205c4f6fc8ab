#!/bin/sh
# Installs what the libFuzzer targets need (clang and its fuzzer runtime)
# besides the project's own packages. Not part of CI. Then:
#   cmake --preset fuzz && cmake --build --preset fuzz
#   build-fuzz/fuzz/fuzz_savestate -max_total_time=300 NEW_DIR tests/fuzz/corpus/savestate
# (each target has its seed corpus in tests/fuzz/corpus/; tests/fuzz/make_corpora.sh
# makes them again from the program's own files.)
exec "$(dirname "$0")/setup.sh" clang libclang-rt-14-dev
