// Interface of the data mods and extension host.
#pragma once

#include "core/context.h"
