// Measuring builds only: the trace of the perfect-prefetch ceiling.
#include "engine/prefetch_trace.h"

PrefetchTrace g_prefetchTrace;
