// Fuzz target for the savestate loader. Each input is written to a file and
// loaded into one running machine; a load that is accepted is followed by a
// stretch of clock ticks and reads across the whole address space, so that
// every restored index is used.
//
// A valid seed: PQ_FUZZ_WRITE_SEED=<file> fuzz_savestate writes one and exits.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/clock.h"
#include "persist/persist.h"

namespace {

machine_context* machine = nullptr;
std::string input_path;

std::vector<uint8_t> fuzz_image() {
    std::vector<uint8_t> image(0x10000, 0);
    image[0x147] = 0x1B;  // MBC5 + RAM + battery
    image[0x149] = 0x03;  // 32 KiB of cartridge RAM
    image[0x143] = 0xC0;
    return image;
}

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
    runtime_config config;
    runtime_config_defaults(&config);
    config.model = model_cgb;
    machine = context_create(&config);
    const std::vector<uint8_t> image = fuzz_image();
    if (machine == nullptr || !context_load_rom(machine, image.data(), image.size())) {
        fprintf(stderr, "fuzz_savestate: cannot build the machine\n");
        exit(1);
    }
    context_reset(machine, true);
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
