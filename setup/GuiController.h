// GuiController: the one object the worker thread and the GUI thread share.
// Each field has one writing side; all are atomic, and the error text is
// published before its code (release) and read after it (acquire).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "setup/UiController.h"

namespace Bootstrapper {

// The window driver's states.
enum UiState : int32_t {
    kUiNotStarted = 0,
    kUiHidden = 1,
    kUiProgress = 2,
    kUiError = 3,
    kUiClosing = 5,
};

class GuiController final : public UiController {
public:
    GuiController() = default;
    GuiController(const GuiController&) = delete;
    GuiController& operator=(const GuiController&) = delete;

    int32_t addRef() override;
    int32_t release() override;
    int32_t getStage() override { return m_progressStage.load(std::memory_order_acquire); }
    int32_t getUiState() override { return m_uiState.load(std::memory_order_acquire); }
    bool isCancelled() override { return m_cancelled.load(std::memory_order_acquire); }
    void setFinished() override { m_finished.store(true, std::memory_order_release); }
    // Copies the text, then publishes the code.
    void setError(int32_t code, const char* text) override;
    // Stages outside 0 to 7 are refused; the fraction is held to 0.0 to 1.0.
    void setProgress(int32_t stage, float fraction) override;
    void setHidden(bool hidden) override { m_hidden.store(hidden, std::memory_order_release); }
    void setSecondaryFlag(bool flag) override { m_secondaryFlag.store(flag, std::memory_order_relaxed); }
    bool isHidden() override { return m_hidden.load(std::memory_order_acquire); }
    void setIgrPathRequested(bool requested) override {
        m_igrPathRequested.store(requested, std::memory_order_release);
    }
    bool isIgrPathRequested() override { return m_igrPathRequested.load(std::memory_order_acquire); }
    void setIgrPathChosen(bool chosen) override { m_igrPathChosen.store(chosen, std::memory_order_release); }
    bool isIgrPathChosen() override { return m_igrPathChosen.load(std::memory_order_acquire); }

    // Read by the window driver.
    float getOverallProgress() const { return m_overallProgress.load(std::memory_order_acquire); }
    int32_t getErrorCode() const { return m_errorCode.load(std::memory_order_acquire); }
    // The text of the code last read by getErrorCode.
    std::string getErrorText() const;
    bool isFinished() const { return m_finished.load(std::memory_order_acquire); }

    // Written by the window driver.
    void setUiState(int32_t state) { m_uiState.store(state, std::memory_order_release); }
    void setCancelled(bool cancelled) { m_cancelled.store(cancelled, std::memory_order_release); }

private:
    virtual ~GuiController() = default;

    std::atomic<int32_t> m_progressStage{0};
    std::atomic<float> m_overallProgress{0.0f};
    std::atomic<int32_t> m_errorCode{0};
    mutable std::mutex
        m_errorTextLock;  // setError is called once per run; the lock only keeps a second call safe
    std::string m_errorText;
    std::atomic<bool> m_finished{false};
    std::atomic<int32_t> m_uiState{kUiNotStarted};
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_hidden{false};
    std::atomic<bool> m_secondaryFlag{false};
    std::atomic<bool> m_igrPathRequested{false};
    std::atomic<bool> m_igrPathChosen{false};
    std::atomic<int32_t> m_refCount{1};
};

}  // namespace Bootstrapper
