#!/bin/sh
# Installs what the libFuzzer targets need (clang and its fuzzer runtime)
# besides the project's own packages. Not part of CI. Then:
#   cmake --preset fuzz && cmake --build --preset fuzz
#   build-fuzz/fuzz/fuzz_savestate -max_total_time=300 CORPUS_DIR
# (PQ_FUZZ_WRITE_SEED=FILE build-fuzz/fuzz/fuzz_savestate writes a valid seed.)
exec "$(dirname "$0")/setup.sh" clang libclang-rt-14-dev
