// Opening the error's help link: the desktop's browser for an ordinary user
// with a display (a browser started as root is what the desktop refuses),
// the link printed for everyone else.
#include <unistd.h>

#include <cstdlib>

#include "platform/OpenInBrowser.h"
#include "setup/platform/WindowFrontend.h"

namespace Bootstrapper {

bool HasDisplay() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x != nullptr && x[0] != '\0') || (wayland != nullptr && wayland[0] != '\0');
}

void OpenHelpLink(const std::string& url, FILE* out) {
    if (geteuid() != 0 && HasDisplay() && Korvanta::Platform::OpenInBrowser(url.c_str())) {
        return;
    }
    std::fprintf(out, "%s\n", url.c_str());
    std::fflush(out);
}

}  // namespace Bootstrapper
