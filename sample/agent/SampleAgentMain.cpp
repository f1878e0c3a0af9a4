// The sample bundle's Agent program (a sample program only, not the
// product's Agent): the tests' stand-in Agent serving the Agent folder, its
// own update finished at once, the Client registered, updated and launched
// as the setup asks, and every request it is sent written to
// "requests.log" in that folder ("METHOD path body", never a header).
//   SampleAgent --folder=<Agent folder> [--locale=L]
// It serves until it gets SIGTERM or SIGINT, and notes its process id in
// "Agent.pid" in that folder.
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>

#include "testbed/agent/StandinAgent.h"
#include "testbed/agent/StandinGames.h"

namespace {

constexpr long kLogEveryNs = 200L * 1000 * 1000;
constexpr int kStopSignals[] = {SIGTERM, SIGINT};
constexpr char kClientProgram[] = "/Korvanta Launcher.app/Contents/MacOS/Korvanta Launcher";

// Starts the Client registered in installDir, as the Agent launches a game:
// its pid, or 0 when it cannot be started.
int LaunchClient(const std::string& installDir) {
    if (installDir.empty()) {
        return 0;
    }
    const std::string program = installDir + kClientProgram;
    char* arguments[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, arguments, environ) != 0) {
        return 0;
    }
    return static_cast<int>(pid);
}

// A new file of its own (mkstemp never opens a name that is there) renamed
// over "Agent.pid": a link planted at that name is replaced, not followed.
bool WritePidFile(const std::string& folder) {
    std::string temporary = folder + "/.Agent.pid.XXXXXX";
    const int descriptor = mkstemp(temporary.data());
    if (descriptor < 0) {
        return false;
    }
    char text[32];
    const int length = std::snprintf(text, sizeof(text), "%d\n", static_cast<int>(getpid()));
    const bool written = write(descriptor, text, size_t(length)) == length;
    const bool closed = close(descriptor) == 0;
    if (written && closed && rename(temporary.c_str(), (folder + "/Agent.pid").c_str()) == 0) {
        return true;
    }
    unlink(temporary.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    KvTest::StandinAgent::Options options;
    options.m_clientPid = -1;  // the setup is another process
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--folder=", 9) == 0) {
            options.m_folder = argv[i] + 9;
        }
    }
    if (options.m_folder.empty()) {
        std::cerr << "usage: SampleAgent --folder=<Agent folder>\n";
        return 2;
    }
    if (!WritePidFile(options.m_folder)) {
        std::cerr << "SampleAgent: cannot write Agent.pid in " << options.m_folder << "\n";
    }
    // Every thread leaves the stop signals to the loop below.
    sigset_t signals;
    sigemptyset(&signals);
    for (int stop : kStopSignals) {
        sigaddset(&signals, stop);
    }
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Launched Clients are nobody's to wait for.
    signal(SIGCHLD, SIG_IGN);

    KvTest::StandinAgent agent(options);
    KvTest::StandinGames games(&agent);
    games.SetAgentUpdate({Agent::JsonValue{{"state", 1004}, {"progress", 1.0}}});
    games.ServeClientRoad("client", KV_SAMPLE_CLIENT_VERSION, LaunchClient);
    agent.Start();

    std::ofstream log(options.m_folder + "/requests.log", std::ios::app);
    size_t logged = 0;
    const timespec every{0, kLogEveryNs};
    for (;;) {
        const int received = sigtimedwait(&signals, nullptr, &every);
        const std::vector<KvTest::StandinRequest> requests = agent.Requests();
        for (; logged < requests.size(); ++logged) {
            const KvTest::StandinRequest& request = requests[logged];
            log << request.m_method << " " << request.m_path;
            if (!request.m_body.empty()) {
                log << " " << request.m_body;
            }
            log << "\n";
        }
        log.flush();
        if (received > 0) {
            break;
        }
    }
    agent.Stop();
    return 0;
}
