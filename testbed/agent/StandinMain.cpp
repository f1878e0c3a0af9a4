// The stand-in Agent as a program, for end-to-end runs:
//   StandinAgent --folder=<Agent folder> [--token=T] [--type=T] [--client-pid=N] [--locale=L]
// It serves until it gets SIGTERM or SIGINT.
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "testbed/agent/StandinAgent.h"

// Turns the command line into options, starts the agent and parks the main thread until a
// termination signal arrives, then stops the agent and exits with 0. Without a folder it prints
// the usage and exits with 2 before anything starts. The signals must be blocked before Start,
// because threads created later inherit the mask and sigwait needs the signals to stay pending.
int main(int argc, char** argv) {
    KvTest::StandinAgent::Options options;
    options.m_clientPid = -1;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        auto value = [&](const char* prefix) -> const char* {
            // Matches a prefix at position 0 only. The result points into argv, so it stays valid
            // after the local string is gone.
            return argument.rfind(prefix, 0) == 0 ? argv[i] + strlen(prefix) : nullptr;
        };
        if (const char* v = value("--folder="))
            options.m_folder = v;
        else if (const char* v = value("--token="))
            options.m_token = v;
        else if (const char* v = value("--type="))
            options.m_type = v;
        else if (const char* v = value("--client-pid="))
            options.m_clientPid = atoi(v);
    }
    if (options.m_folder.empty()) {
        std::cerr << "usage: StandinAgent --folder=<Agent folder> [--token=T] [--type=T] [--client-pid=N]\n";
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    KvTest::StandinAgent agent(options);
    agent.Start();
    int received = 0;
    sigwait(&signals, &received);
    agent.Stop();
    return 0;
}
