// GuiController's counted lifetime, the error hand-over and progress.
#include "setup/GuiController.h"

#include <cmath>

namespace Bootstrapper {

// Lets two threads share one counted object: the last release deletes it, an error's text is
// stored under the lock before its code is published, and progress goes out as two separate atomic
// values.
int32_t GuiController::addRef() {
    return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

int32_t GuiController::release() {
    // fetch_sub returns the count before the step, so the last holder sees 1 - 1 = 0. No member
    // may be touched after the delete, hence the local copy.
    const int32_t now = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (now == 0) {
        delete this;
    }
    return now;
}

void GuiController::setError(int32_t code, const char* text) {
    {
        std::lock_guard<std::mutex> hold(m_errorTextLock);
        m_errorText = text ? text : "";
    }
    // Stored last: a reader that acquires this code also finds its text in place.
    m_errorCode.store(code, std::memory_order_release);
}

std::string GuiController::getErrorText() const {
    std::lock_guard<std::mutex> hold(m_errorTextLock);
    return m_errorText;
}

void GuiController::setProgress(int32_t stage, float fraction) {
    if (stage < 0 || stage >= kProgressStageCount) {
        return;
    }
    if (!(fraction >= 0.0f)) {  // also NaN
        fraction = 0.0f;
    } else if (fraction > 1.0f) {
        fraction = 1.0f;
    }
    m_progressStage.store(stage, std::memory_order_release);
    m_overallProgress.store(OverallProgressOf(stage, fraction), std::memory_order_release);
}

}  // namespace Bootstrapper
