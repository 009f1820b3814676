// The run's standing overwrite answer.
#include "app/overwrite_answer.h"

namespace {

OverwriteAnswer g_answer = OverwriteAnswer::Ask;

}  // namespace

void setOverwriteAnswer(OverwriteAnswer answer) { g_answer = answer; }

OverwriteAnswer overwriteAnswer() { return g_answer; }
