// The stage-weight table and the progress arithmetic behind setProgress.
#include "setup/UiController.h"

namespace Bootstrapper {

const float kStageWeights[kProgressStageCount] = {0.05f, 0.25f, 0.3f, 0.35f, 0.6f, 0.65f, 0.95f, 1.0f};

float OverallProgressOf(int32_t stage, float fraction) {
    const float start = stage > 0 ? kStageWeights[stage - 1] : 0.0f;
    return start + (kStageWeights[stage] - start) * fraction;
}

}  // namespace Bootstrapper
