// The setup window on this desktop: a GTK window when a display is there, a
// terminal stand-in otherwise. Each is a SetupWindow that also runs the
// application's loop, ticking the window driver on the calling (main)
// thread until the driver ends it.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "setup/MacApp.h"
#include "setup/SetupWindow.h"

namespace Bootstrapper {

class WindowFrontend : public SetupWindow {
public:
    // Ticks the driver about every millisecond, turns the user's close and
    // quit into its requests, and returns once it has ended the loop.
    virtual void runLoop(MacApp& app) = 0;
};

// A display to open windows on: DISPLAY or WAYLAND_DISPLAY is set.
bool HasDisplay();

// The GTK window; null when GTK cannot open the display.
std::unique_ptr<WindowFrontend> MakeGtkWindow(int* argc, char*** argv);

// The terminal stand-in writing to out; input (Esc, Enter) is read from
// inputFd when that is a terminal.
std::unique_ptr<WindowFrontend> MakeTerminalWindow(FILE* out, int inputFd);

// Opens the help link with the desktop's browser for an ordinary user with
// a display; otherwise (and as well) writes it to out.
void OpenHelpLink(const std::string& url, FILE* out);

}  // namespace Bootstrapper
