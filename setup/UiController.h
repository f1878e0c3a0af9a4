// UiController: the interface through which the worker side of the setup
// reports to the window (progress stage, overall progress, error, finished,
// stay hidden, the IGR folder request), and the table of stage weights that
// turns a progress stage and a fraction into the share of the whole run.
#pragma once

#include <cstdint>

namespace Bootstrapper {

// Progress stages 0 to 7 as the window shows them.
constexpr int32_t kProgressStageCount = 8;

// Cumulative share of the whole run reached at the end of each progress stage.
extern const float kStageWeights[kProgressStageCount];

// The share of the run at `fraction` (0.0 to 1.0) of `stage` (0 to 7):
// w(stage - 1) + (w(stage) - w(stage - 1)) x fraction, with w(-1) = 0.
float OverallProgressOf(int32_t stage, float fraction);

class UiController {
public:
    virtual int32_t addRef() = 0;
    virtual int32_t release() = 0;
    virtual int32_t getStage() { return 0; }
    virtual int32_t getUiState() { return 0; }
    virtual bool isCancelled() { return false; }
    virtual void setFinished() {}
    virtual void setError(int32_t /*code*/, const char* /*text*/) {}
    virtual void setProgress(int32_t stage, float fraction) = 0;
    virtual void setHidden(bool hidden) = 0;
    virtual void setSecondaryFlag(bool flag) = 0;
    virtual bool isHidden() = 0;
    virtual void setIgrPathRequested(bool requested) = 0;
    virtual bool isIgrPathRequested() = 0;
    virtual void setIgrPathChosen(bool chosen) = 0;
    virtual bool isIgrPathChosen() = 0;

protected:
    // Objects are deleted only through release().
    ~UiController() = default;
};

}  // namespace Bootstrapper
