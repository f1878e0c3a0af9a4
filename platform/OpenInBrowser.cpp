// xdg-open through posix_spawnp with the URL as its only argument; a small
// detached thread waits for it so no zombie is left behind.
#include "platform/OpenInBrowser.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <thread>

#include "platform/PlatformTesting.h"

extern char** environ;

namespace Korvanta::Platform {

namespace {

std::mutex g_openerLock;
std::string g_opener = "xdg-open";

std::string Opener() {
    std::lock_guard<std::mutex> hold(g_openerLock);
    return g_opener;
}

}  // namespace

void SetBrowserOpenerForTesting(const char* program) {
    std::lock_guard<std::mutex> hold(g_openerLock);
    g_opener = program != nullptr ? program : "xdg-open";
}

bool OpenInBrowser(const char* url) {
    if (url == nullptr || url[0] == '\0' || url[0] == '-') {
        return false;
    }
    std::string program = Opener();
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
        return false;
    }
    std::thread([child] {
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace Korvanta::Platform
