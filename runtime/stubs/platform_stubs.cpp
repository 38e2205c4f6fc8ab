// Placeholders of the front end (platform/), which is not part of the
// runtime library.
#include "persist/persist.h"
#include "stubs/weak.h"

// The desktop keeps relative artefact paths relative to the working directory.
PQ_WEAK bool redirect_artifacts_to_pref_dir() { return false; }
