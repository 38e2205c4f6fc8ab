// Interface of the execution engine: dispatch loop, interpreter fallback and statistics, interpreter.
#pragma once

#include "core/context.h"
