// The system's elevator: a direct spawn for root, pkexec when a desktop
// session can show polkit's dialog, sudo otherwise. Whether the user agreed
// shows only in the helper's exit status, so a refusal is not known here.
#include "platform/Elevation.h"

#include "platform/PlatformTesting.h"
#include "platform/TaskLaunch.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace Korvanta::Platform {
namespace {

const char* FindHelper(const char* const* candidates) {
    for (const char* const* at = candidates; *at; ++at)
        if (access(*at, X_OK) == 0)
            return *at;
    return nullptr;
}

bool HasDesktopSession() {
    const char* display = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    return (display && *display) || (wayland && *wayland);
}

class SystemElevator : public Elevator {
public:
    Outcome Launch(const std::string& executable, const std::vector<std::string>& arguments,
                   bool captureOutput, pid_t* outPid, int* outOutput) override {
        SpawnRequest request;
        request.m_captureOutput = captureOutput;
        if (IsAdministrator()) {
            request.m_executable = executable;
            request.m_arguments = arguments;
        } else {
            static const char* const kPkexec[] = {"/usr/bin/pkexec", "/bin/pkexec", nullptr};
            static const char* const kSudo[] = {"/usr/bin/sudo", "/bin/sudo", nullptr};
            const char* pkexec = HasDesktopSession() ? FindHelper(kPkexec) : nullptr;
            const char* helper = pkexec ? pkexec : FindHelper(kSudo);
            if (!helper)
                return Outcome::Failed;
            request.m_executable = helper;
            // "--" ends sudo's own options, so an argument can never become one.
            if (!pkexec)
                request.m_arguments.push_back("--");
            request.m_arguments.push_back(executable);
            request.m_arguments.insert(request.m_arguments.end(), arguments.begin(), arguments.end());
        }
        pid_t pid = SpawnTask(request, outOutput);
        if (pid < 0)
            return Outcome::Failed;
        *outPid = pid;
        return Outcome::Started;
    }
};

SystemElevator g_system;
std::atomic<Elevator*> g_override{nullptr};

}  // namespace

bool IsAdministrator() {
    return geteuid() == 0;
}

Elevator& GetElevator() {
    Elevator* override = g_override.load();
    return override ? *override : g_system;
}

Elevator* SetElevatorForTesting(Elevator* elevator) {
    return g_override.exchange(elevator);
}

}  // namespace Korvanta::Platform
