// The setup program run as a child on a copy of the sample bundle: a
// temporary root with the program as "Korvanta Installer <n>.app", its installer
// archive, an option file pointing the service folder beside it, and the
// child's output, exit status and setup log.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace KvTest {

class SampleRun {
public:
    // Lays the sample bundle out below a new temporary root, or in the
    // folder of that name inside it.
    explicit SampleRun(const std::string& folder = "");
    ~SampleRun();
    SampleRun(const SampleRun&) = delete;
    SampleRun& operator=(const SampleRun&) = delete;

    // Starts the program with these arguments; extra environment entries
    // replace the inherited ones of the same name.
    void Start(const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& environment = {});
    // Waits for the child and answers its exit status (-1 for a signal).
    int Wait();
    int Run(const std::vector<std::string>& arguments,
            const std::map<std::string, std::string>& environment = {}) {
        Start(arguments, environment);
        return Wait();
    }
    pid_t Pid() const { return m_pid; }
    // A second copy of the same program, started beside the first, with its
    // output in a file of its own.
    void StartSecond(const std::vector<std::string>& arguments,
                     const std::map<std::string, std::string>& environment = {});
    int WaitSecond();
    std::string SecondOutput() const;

    std::string Output() const;
    // The lines of every setup log, oldest first, without their time stamps.
    std::vector<std::vector<std::string>> Logs() const;
    // The lines of the newest setup log.
    std::vector<std::string> LogLines() const;
    // The "Bootstrapper Stage: " names in the newest log, in order.
    std::vector<std::string> Stages() const;
    bool LogHas(const std::string& line) const;

    std::string Root() const { return m_root.Path().string(); }
    // The folder that holds the program, its archive and option file.
    std::string Home() const { return m_home; }
    std::string ServiceFolder() const { return Home() + "/Tovrisk"; }
    std::string Program() const;
    // Stops the sample Agent the run left serving, if any.
    void StopAgent();

private:
    pid_t Spawn(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                const std::string& output);

    TempDir m_root;
    std::string m_home;
    std::string m_name;
    pid_t m_pid = -1;
    pid_t m_secondPid = -1;
};

}  // namespace KvTest
