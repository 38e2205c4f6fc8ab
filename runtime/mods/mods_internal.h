// Helpers shared by the files of the data mods and extension host.
#pragma once

#include <cstddef>

#include "mods/mods.h"

// Writes `length` bytes to a staging file beside `path` (the name extended by
// ".tmp-v1"), commits it to disk and moves it over `path`. On any failure the
// staging file is removed, the file at `path` stays as it was, and the answer
// is false; nothing is printed. Paths of 4,088 characters or more are refused.
bool replace_file_with(const char* path, const void* bytes, size_t length);

// Brackets the module and extension callbacks of one host operation. A
// deactivation asked for inside them is carried out by the outermost end,
// once nothing uses the instance any more.
void port_begin_callbacks(port_module* instance);
void port_end_callbacks(machine_context* ctx, port_module* instance);
