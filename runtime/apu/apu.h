// Interface of the audio processing unit.
#pragma once

#include "core/context.h"
