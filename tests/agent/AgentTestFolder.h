// The place every Agent test runs in: a temporary folder that is also the
// root of the special folders, an Agent folder with its option file beside a
// fake program, and agentclient.log written (line by line) into the folder.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "core/log/Log.h"
#include "platform/PlatformTesting.h"
#include "platform/SpecialFolders.h"
#include "tests/support/TempDir.h"

namespace KvTest {

class AgentTestFolder {
public:
    AgentTestFolder() {
        Korvanta::Platform::SetFolderRootForTesting(m_dir.Path().c_str());
        m_logs = m_dir / "logs";
        std::filesystem::create_directory(m_logs);
        m_logs += "/";
        // An open log file of an earlier test would take the lines otherwise.
        Korvanta::Log::CloseAll();
        Korvanta::Log::SetChannelOption(Korvanta::Log::kAgentClientChannel, Korvanta::Log::kOptionDirectory,
                                        reinterpret_cast<uintptr_t>(m_logs.c_str()));
        Korvanta::Log::SetChannelOption(Korvanta::Log::kAgentClientChannel,
                                        Korvanta::Log::kOptionFlushEachLine, 1);
        std::ofstream(SearchPath()) << "program";
    }
    ~AgentTestFolder() {
        Korvanta::Log::CloseAll();
        Korvanta::Log::SetChannelOption(Korvanta::Log::kAgentClientChannel,
                                        Korvanta::Log::kOptionFlushEachLine, 0);
        Korvanta::Log::SetChannelOption(Korvanta::Log::kAgentClientChannel, Korvanta::Log::kOptionDirectory,
                                        0);
        Korvanta::Platform::SetFolderRootForTesting(nullptr);
    }
    AgentTestFolder(const AgentTestFolder&) = delete;
    AgentTestFolder& operator=(const AgentTestFolder&) = delete;

    std::string operator/(const std::string& name) const { return m_dir / name; }
    std::string Root() const { return m_dir.Path(); }
    // The fake program whose option file is "Setup.DEBUG".
    std::string SearchPath() const { return m_dir / "Setup.bin"; }
    std::string AgentFolder() const { return m_dir / "Agent"; }
    void WriteOptionFile(const std::string& text) const { std::ofstream(m_dir / "Setup.DEBUG") << text; }
    void PointAtAgentFolder() const { WriteOptionFile("agentdir=" + AgentFolder() + "\n"); }

    std::string ClientLog() const {
        std::ifstream in(m_logs + "agentclient.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    TempDir m_dir;
    std::string m_logs;
};

}  // namespace KvTest
