// Interface of the diagnostics and test harness.
#pragma once

#include "core/context.h"
