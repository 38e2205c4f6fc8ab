// Interface of the persistence, cartridge attach and savestates.
#pragma once

#include "core/context.h"
