// MacApp: the setup's application record and window driver. It makes the
// GUI controller and starts the run's worker, and on every tick of the
// window's loop moves the window's state (hidden, progress, error,
// closing), refreshes the visible view and answers close and quit requests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "setup/GuiController.h"
#include "setup/LaunchContext.h"
#include "setup/SetupWindow.h"

namespace Bootstrapper {

// The worker side of a run as the driver holds it; destroying it joins the
// worker thread.
class RunningSetup {
public:
    virtual ~RunningSetup() = default;
};

class MacApp {
public:
    // Starts the run's worker over the GUI controller (taking its own
    // references); null when nothing could be started.
    using RunStarter = std::function<std::unique_ptr<RunningSetup>(GuiController* gui)>;
    using Tick = std::function<uint32_t()>;
    using LocaleSource = std::function<std::string()>;

    static constexpr uint32_t kShowDelayMs = 2000;
    static constexpr uint32_t kCloseGraceMs = 1000;
    static constexpr uint32_t kDotStepMs = 500;

    // The tick defaults to the core's millisecond tick count; the locale
    // source gives the settings' locale for the help link.
    MacApp(SetupWindow& window, LaunchContext* launchManager, LocaleSource locale, Tick tick = Tick());
    ~MacApp();
    MacApp(const MacApp&) = delete;
    MacApp& operator=(const MacApp&) = delete;

    // The localised title of the setup window.
    static std::string WindowTitle();

    void init(const RunStarter& start);
    // One tick: step, then refreshView.
    void process();
    void step();
    void refreshView();
    void updateProgressView();
    void updateErrorView();
    // The joined worker goes first, then the GUI controller.
    void destroy();

    // The user closed the window: a cancel; the driver closes it itself.
    void windowShouldClose();
    // True: quit at once. False: the quit waits for the driver to close.
    bool applicationShouldTerminate();
    void errorHelpButtonClicked();

    GuiController* gui() const { return m_gui; }
    bool closing() const { return m_closing; }
    bool errorShown() const { return m_errorShown; }
    // 0 when the run ended without an error shown or a cancel, 1 after an
    // error was shown, 2 after a cancel.
    int exitStatus() const;

private:
    uint32_t now() const { return m_tick(); }
    void showErrorTab();
    void closeAndEnd();

    SetupWindow& m_window;
    GuiController* m_gui = nullptr;
    std::unique_ptr<RunningSetup> m_run;
    LaunchContext* m_launchManager;
    LocaleSource m_locale;
    Tick m_tick;
    uint32_t m_startTime = 0;
    uint32_t m_closeRequestTime = 0;
    int32_t m_shownErrorCode = -1;
    float m_shownPercent = 0.0f;
    bool m_replyPending = false;
    bool m_closing = false;
    bool m_errorShown = false;
    bool m_cancelSeen = false;
};

class StageContext;

// Puts stage handlers on a run's context before its worker starts; the
// answer is what the handlers use, kept until the worker has been joined.
using StageInstaller = std::function<std::shared_ptr<void>(StageContext& context)>;

// The run of the setup: counts the GUI controller and the launch manager
// once each for a new Bootstrap, lets the installers put their handlers on
// its context and starts its worker. Null when the worker did not start.
std::unique_ptr<RunningSetup> StartBootstrap(GuiController* gui, LaunchContext* launchManager,
                                             const std::vector<StageInstaller>& installers);

// The progress line of a stage at a tick: the stage's localised text, one
// to four dots padded with no-break spaces, one more no-break space and a
// zero-width no-break space.
std::string ProgressLine(int32_t progressStage, uint32_t now);
// The text key shown for a progress stage.
const char* ProgressTextKey(int32_t progressStage);

}  // namespace Bootstrapper
