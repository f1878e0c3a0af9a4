// The window driver's state machine over the GUI controller, the texts of
// the progress and error views, the close and quit protocol, and the start
// of the run's worker.
#include "setup/MacApp.h"

#include "core/time/Time.h"
#include "setup/Bootstrap.h"
#include "setup/BootstrapperException.h"
#include "setup/ErrorTable.h"
#include "setup/GameInstall.h"
#include "setup/LocalizedStringTable.h"

namespace Bootstrapper {
namespace {

// Moves the setup window through hidden, progress, error and closing by polling the GUI
// controller, to which the run's worker reports its stage, progress, error and end. Each tick
// first advances the state and then redraws the view that belongs to it. Close and quit requests
// do no closing themselves: they mark the controller cancelled and stamp the time, and a later
// tick acts on that. Nothing moves before init has made the controller, and destroy ends the
// worker before letting the controller go.
constexpr const char kDot[] = ".";
constexpr const char kNoBreakSpace[] = "\xC2\xA0";
constexpr const char kZeroWidthNoBreakSpace[] = "\xEF\xBB\xBF";
constexpr int kDotPlaces = 4;

// The Bootstrap and what its handlers use: the Bootstrap (and with it the
// worker) goes first.
class BootstrapRun final : public RunningSetup {
public:
    // The explicit reset keeps this order even if the members below are rearranged.
    ~BootstrapRun() override { bootstrap.reset(); }

    std::vector<std::shared_ptr<void>> services;
    std::unique_ptr<Bootstrap> bootstrap;
};

}  // namespace

// Any stage outside 1 to 7, such as 0, gets the checking text, so the key is never null.
const char* ProgressTextKey(int32_t progressStage) {
    switch (progressStage) {
        case 1:
        case 2:
            return "Downloading_Setup";
        case 3:
        case 4:
            return "Updating_Agent";
        case 5:
        case 6:
            return "Updating_Client";
        case 7:
            return "Launching_Client";
        default:
            return "Checking_Version";
    }
}

std::string ProgressLine(int32_t progressStage, uint32_t now) {
    std::string line = Localize(ProgressTextKey(progressStage));
    // The dots cycle every 2000 ms: at 1700 the step is 3, giving four dots; at 2000 it wraps to
    // 0, giving one.
    const uint32_t dots = (now / MacApp::kDotStepMs) % kDotPlaces + 1;
    for (uint32_t i = 0; i < kDotPlaces; ++i) {
        line += i < dots ? kDot : kNoBreakSpace;
    }
    line += kNoBreakSpace;
    line += kZeroWidthNoBreakSpace;
    return line;
}

std::unique_ptr<RunningSetup> StartBootstrap(GuiController* gui, LaunchContext* launchManager,
                                             const std::vector<StageInstaller>& installers) {
    // Both references are taken before Bootstrap sees the pointers. The failure path below gives
    // them back; the success path leaves them outstanding.
    gui->addRef();
    launchManager->retain();
    auto run = std::make_unique<BootstrapRun>();
    run->bootstrap = std::make_unique<Bootstrap>(launchManager, gui);
    for (const StageInstaller& install : installers) {
        run->services.push_back(install(run->bootstrap->context()));
    }
    if (run->bootstrap->start()) {
        return run;
    }
    // No worker: the window must still learn that the run is over.
    const BootstrapperException generic;
    // The error goes in before the finished mark because step treats a finished run without an
    // error as a normal end and closes.
    gui->setError(generic.code(), generic.title().c_str());
    gui->setFinished();
    gui->release();
    launchManager->log().writeLine("Failed to start the setup worker thread.");
    launchManager->release();
    return nullptr;
}

// An empty tick is replaced here because now() calls it unchecked, and calling an empty
// std::function throws. The window is held by reference and must outlive this object.
MacApp::MacApp(SetupWindow& window, LaunchContext* launchManager, LocaleSource locale, Tick tick)
    : m_window(window),
      m_launchManager(launchManager),
      m_locale(std::move(locale)),
      m_tick(tick ? std::move(tick) : Tick([] { return Korvanta::Time::GetTickCount(); })) {}

MacApp::~MacApp() {
    destroy();
}

std::string MacApp::WindowTitle() {
    return Localize(GameInstall::GetSetupWindowTitleKey());
}

void MacApp::init(const RunStarter& start) {
    m_shownErrorCode = -1;
    m_shownPercent = 0.0f;
    m_replyPending = false;
    m_closing = false;
    // Stamped before the starter runs, so time spent starting counts towards the show delay.
    m_startTime = now();
    m_gui = new GuiController;
    if (start) {
        m_run = start(m_gui);
    }
    m_window.setProgressLine("");
    m_gui->setUiState(kUiHidden);
}

// Stepping first lets a newly entered state be drawn in the same tick.
void MacApp::process() {
    step();
    refreshView();
}

void MacApp::step() {
    if (m_gui == nullptr) {
        return;
    }
    // Unsigned differences survive the counter's wrap: a start of 4294967000 and a time of 1704
    // give 2000, which just meets the show delay.
    const uint32_t time = now();
    switch (m_gui->getUiState()) {
        case kUiHidden:
            if (m_gui->getErrorCode() != 0) {
                showErrorTab();
            } else if (m_gui->isFinished()) {
                // A run that ends without an error before the delay is over never shows the
                // window.
                m_gui->setUiState(kUiClosing);
            } else if (uint32_t(time - m_startTime) >= kShowDelayMs && !m_gui->isHidden()) {
                m_window.showProgressTab();
                m_gui->setUiState(kUiProgress);
            }
            break;
        case kUiProgress:
            // A cancelled worker gets 1000 ms to end by itself, during which the branches below
            // still apply. A repeated close request restamps the time and so restarts this grace.
            if (m_gui->isCancelled() && uint32_t(time - m_closeRequestTime) >= kCloseGraceMs) {
                m_gui->setUiState(kUiClosing);
            } else if (m_gui->getErrorCode() != 0) {
                showErrorTab();
            } else if (m_gui->isFinished()) {
                // The worker's last progress may have come with its end:
                // the window shows the state the run ended in.
                updateProgressView();
                m_gui->setUiState(kUiClosing);
            }
            break;
        case kUiError:
            // A finished run is not tested for here, so the error stays up until the user cancels.
            if (m_gui->isCancelled()) {
                m_gui->setUiState(kUiClosing);
            }
            break;
        case kUiClosing:
            closeAndEnd();
            break;
        default:
            break;
    }
}

void MacApp::showErrorTab() {
    // The argument tells whether the window was still hidden, so it must be read before the state
    // changes on the next line.
    m_window.showErrorTab(m_gui->getUiState() == kUiHidden);
    m_gui->setUiState(kUiError);
    m_errorShown = true;
}

void MacApp::closeAndEnd() {
    if (m_closing) {
        return;  // the loop may tick once more before it ends
    }
    m_window.closeWindow();
    // Set before the answer or terminate, so that an applicationShouldTerminate call made from
    // either gets true instead of starting another cancel.
    m_closing = true;
    if (m_replyPending) {
        m_replyPending = false;
        m_window.answerPendingQuit();
    } else {
        m_window.terminate();
    }
}

void MacApp::refreshView() {
    if (m_gui == nullptr) {
        return;
    }
    switch (m_gui->getUiState()) {
        case kUiProgress:
            updateProgressView();
            break;
        case kUiError:
            updateErrorView();
            break;
        default:
            break;
    }
}

void MacApp::updateProgressView() {
    m_window.setProgressLine(ProgressLine(m_gui->getStage(), now()));
    const float percent = 100.0f * m_gui->getOverallProgress();
    // The line above is set on every tick for its moving dots, but the bar only when its value
    // changes.
    if (percent != m_shownPercent) {
        m_shownPercent = percent;
        m_window.setProgressPercent(percent);
    }
}

void MacApp::updateErrorView() {
    // The code is read before its text (the worker publishes them the other
    // way round).
    const int32_t code = m_gui->getErrorCode();
    // The view is built once per code; a new text under the same code is not picked up.
    if (code == m_shownErrorCode) {
        return;
    }
    m_shownErrorCode = code;
    const std::string title = m_gui->getErrorText();
    // The title goes in as an argument, never as part of the format.
    m_window.setErrorText(LocalizeFormat("Error", title.c_str()));
    m_window.setErrorLink(LocalizeFormat("ErrorCode", ErrorEntryOf(code).code));
}

void MacApp::windowShouldClose() {
    m_closeRequestTime = now();
    m_cancelSeen = true;
    if (m_gui != nullptr) {
        m_gui->setCancelled(true);
    }
}

// Returning false holds the quit open; closeAndEnd answers it through m_replyPending once the
// window has closed.
bool MacApp::applicationShouldTerminate() {
    if (m_closing) {
        return true;
    }
    m_closeRequestTime = now();
    m_cancelSeen = true;
    if (m_gui != nullptr) {
        m_gui->setCancelled(true);
    }
    if (m_launchManager != nullptr) {
        m_launchManager->log().reportStatus("cancel");
    }
    m_replyPending = true;
    return false;
}

void MacApp::errorHelpButtonClicked() {
    if (m_gui == nullptr || m_gui->getErrorCode() == 0) {
        return;
    }
    const std::string locale = m_locale ? m_locale() : std::string();
    m_window.openHelpLink(BuildErrorHelpUrl(locale.c_str(), ErrorEntryOf(m_gui->getErrorCode()).code));
}

// The worker may use the controller until it is joined. The destructor calls this again, and a
// second call finds nothing left to do.
void MacApp::destroy() {
    m_run.reset();
    if (m_gui != nullptr) {
        m_gui->release();
        m_gui = nullptr;
    }
}

int MacApp::exitStatus() const {
    // The error is tested first because closing the error view also records a cancel, which would
    // otherwise turn 1 into 2.
    if (m_errorShown) {
        return 1;
    }
    return m_cancelSeen ? 2 : 0;
}

}  // namespace Bootstrapper
