// Initial state of the adaptive sample predictor.
#include "tricks/sampled/sample_predictor.h"

// Resets one channel's predictor so that predictSample first yields 0 and its divisions have
// nonzero denominators from the start.
void initSamplePredictor(SamplePredictor* p) {
    p->num1 = p->num2 = p->num3 = p->num4 = 0.0;
    p->den1 = p->den2 = p->den3 = p->den4 = 100000.0;
    p->s1 = p->s2 = p->s3 = p->s4 = 0.0;
    p->pred0 = p->pred1 = p->pred2 = p->pred3 = 0.0;
    for (int32_t& prediction : p->ipred)
        prediction = 0;
}
