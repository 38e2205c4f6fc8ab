// Fuzz target for the savestate loader. Each input is written to a file and
// loaded into one machine running the embedded image (the stand-in
// cartridge) exactly as the program builds it, so savestates the program
// wrote (tests/fuzz/corpus/savestate) are accepted as they stand. A load
// that is accepted is followed by a stretch of clock ticks and reads across
// the whole address space, so that every restored index is used.
//
// A valid seed: PQ_FUZZ_WRITE_SEED=<file> fuzz_savestate writes one and exits.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/embedded_rom.h"
#include "core/bus.h"
#include "core/clock.h"
#include "persist/persist.h"

namespace {

machine_context* machine = nullptr;
std::string input_path;

void exercise(machine_context* ctx) {
    for (int i = 0; i < 2000; ++i) {
        tick(ctx, 80);
    }
    for (uint32_t address = 0; address < 0x10000; address += 0x3F) {
        read8(ctx, static_cast<uint16_t>(address));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    machine = context_create(default_runtime_config());
    if (machine == nullptr || !install_embedded_rom(machine)) {
        fprintf(stderr, "fuzz_savestate: cannot build the machine\n");
        exit(1);
    }
    if (const char* seed = getenv("PQ_FUZZ_WRITE_SEED")) {
        exercise(machine);
        exit(savestate_save(machine, seed) ? 0 : 1);
    }
    input_path = "/tmp/pq-fuzz-savestate-" + std::to_string(getpid()) + ".gbsv";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* file = fopen(input_path.c_str(), "wb");
    if (file == nullptr) {
        return 0;
    }
    fwrite(data, 1, size, file);
    fclose(file);
    if (savestate_load(machine, input_path.c_str())) {
        exercise(machine);
    }
    return 0;
}
