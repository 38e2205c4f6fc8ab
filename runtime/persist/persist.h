// Interface of the persistence, cartridge attach and savestates.
#pragma once

#include "core/context.h"

#include <string>

// Path under which an output file of the test tooling is written: empty for
// a null or empty request, otherwise the request in lexically normal form
// (relative paths stay relative to the working directory on the desktop).
std::string resolve_artifact_path(const char* requested, const char* application);
