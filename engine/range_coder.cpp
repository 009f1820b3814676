// The process-wide range coder state.
#include "engine/range_coder.h"

RangeCoder g_rangeCoder = {0, 0xFFFFFFFFu, 0, 1, nullptr};
