// Definitions of the process-wide state.
#include "app/process_state.h"

StreamBuffer* g_headerStream = nullptr;
int32_t g_modelOrder = 12;
