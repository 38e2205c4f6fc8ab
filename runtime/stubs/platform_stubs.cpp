// Placeholders of the front end (platform/), which is not part of the
// runtime library: without it no button is ever pressed.
#include "core/bus.h"
#include "persist/persist.h"
#include "stubs/weak.h"

PQ_WEAK uint8_t joypad_state[2] = {0xFF, 0xFF};

// The desktop keeps relative artefact paths relative to the working directory.
PQ_WEAK bool redirect_artifacts_to_pref_dir() { return false; }
