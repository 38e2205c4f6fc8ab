// Interface of the picture processing unit.
#pragma once

#include "core/context.h"
