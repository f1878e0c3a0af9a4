// The write-back step hook.
#include "archive/write/WriteBackSteps.h"

#include <atomic>

namespace {

// Holds one process-wide step hook in an atomic; a step loads it once, so a swap cannot fall
// between test and call.
std::atomic<WriteBackStepHook> g_hook{nullptr};

}  // namespace

WriteBackStepHook SetWriteBackStepHook(WriteBackStepHook hook) {
    return g_hook.exchange(hook);
}

bool NoteWriteBackStep(WriteBackStep step) {
    const WriteBackStepHook hook = g_hook.load();
    return hook == nullptr || hook(step);
}
