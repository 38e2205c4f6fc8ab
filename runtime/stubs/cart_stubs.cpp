// Placeholders of the cartridge attach.
#include "persist/persist.h"
#include "stubs/weak.h"

// Classifies cartridges by their header type byte; types 0x0F and 0x10 have both a battery and a
// clock, 0x03 a battery only.
PQ_WEAK bool cart_has_battery(uint8_t type) {
    switch (type) {
        case 0x03: case 0x06: case 0x09: case 0x0D: case 0x0F: case 0x10:
        case 0x13: case 0x1B: case 0x1E: case 0x22: case 0xFF:
            return true;
        default:
            return false;
    }
}
PQ_WEAK bool cart_has_rtc(uint8_t type) { return type == 0x0F || type == 0x10; }
