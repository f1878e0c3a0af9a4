// SetupWindow: the operations the window driver asks of the setup's window,
// whatever draws it (a desktop window, a terminal line, a test's record).
// Every call comes from the thread that runs the driver's ticks.
#pragma once

#include <string>

namespace Bootstrapper {

class SetupWindow {
public:
    virtual ~SetupWindow() = default;

    virtual void setTitle(const std::string& title) = 0;
    // Shows the progress view, centred and in front.
    virtual void showProgressTab() = 0;
    // Shows the error view; a window that was never shown is centred and
    // brought to the front as well.
    virtual void showErrorTab(bool firstShown) = 0;
    // Called on every tick while the progress shows; a window may skip an
    // unchanged line.
    virtual void setProgressLine(const std::string& line) = 0;
    virtual void setProgressPercent(double percent) = 0;
    virtual void setErrorText(const std::string& text) = 0;
    virtual void setErrorLink(const std::string& text) = 0;
    virtual void openHelpLink(const std::string& url) = 0;
    virtual void closeWindow() = 0;
    // Ends the application's loop: the answer to a quit that was put off,
    // or the application's own end.
    virtual void answerPendingQuit() = 0;
    virtual void terminate() = 0;
};

}  // namespace Bootstrapper
