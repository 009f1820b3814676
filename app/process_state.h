// Process-wide state shared by the driver, the entry coder, the tricks and the engine.
#pragma once

#include <cstdint>

struct StreamBuffer;

// The header stream of the entry being written or read; tricks append their
// numbers and parameters to it and read them back in the same order.
extern StreamBuffer* g_headerStream;

// The model order of the current entry, 2..128 (12 unless -o or an entry says otherwise).
extern int32_t g_modelOrder;
