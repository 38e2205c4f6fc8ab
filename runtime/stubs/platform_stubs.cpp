// Placeholders of the front end (platform/), which is not part of the
// runtime library: without it no button is ever pressed.
#include "core/bus.h"
#include "diag/diag.h"
#include "persist/persist.h"
#include "stubs/weak.h"

PQ_WEAK uint8_t joypad_state[2] = {0xFF, 0xFF};

// The desktop keeps relative artefact paths relative to the working directory.
PQ_WEAK bool redirect_artifacts_to_pref_dir() { return false; }

// Without a front end nothing is bound and no frame is presented; the joypad
// holds what an input script presses.
PQ_WEAK uint8_t live_buttons = 0xFF;
PQ_WEAK uint8_t live_dpad = 0xFF;
PQ_WEAK int32_t presented_frames = 0;
PQ_WEAK void update_joypad_state() {
    joypad_state[0] = live_buttons & script_button_mask;
    joypad_state[1] = live_dpad & script_dpad_mask;
}
