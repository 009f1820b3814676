// The range coder state of each thread.
#include "engine/range_coder.h"

__thread RangeCoder g_rangeCoder = {0, 0xFFFFFFFFu, 0, 1, nullptr, nullptr};
