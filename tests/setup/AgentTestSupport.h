// Pieces of the setup's Agent tests: an Agent client that records every
// command and answers through a script, and a clock that moves only when a
// wait finds no signal, so every wait on the Agent runs in no real time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/Agent.h"
#include "agent/AgentTesting.h"
#include "setup/AgentManager.h"
#include "tests/setup/SetupTestSupport.h"

namespace KvTest {

class FakeAgentClient : public Agent::AgentManager {
public:
    // Called after each command is recorded, with its line.
    using Script = std::function<void(FakeAgentClient& client, const std::string& line)>;

    FakeAgentClient() : m_policyHandler(new PolicyHandler) {}
    // The resources' operations and their entries hold each other.
    ~FakeAgentClient() override { m_policyHandler->RemoveAll(); }

    // Every listener hears the call, as the Agent client's fan-out does it.
    void Fire(const Call& call) { FireEvent(call); }
    std::vector<std::string> calls;  // "Command uid [argument...]"
    std::map<std::string, std::string> registerData;
    Script script;
    bool noResource = false;

    void Start() override { Record("Start"); }
    void Stop() override { Record("Stop"); }
    void RefreshGameList() override { Record("RefreshGameList"); }
    void InstallGame(const std::string& uid, bool stopAll) override {
        Record("InstallGame " + uid + (stopAll ? " stopAll" : ""));
    }
    void CancelInstall(const std::string& uid) override { Record("CancelInstall " + uid); }
    void StopInstall(const std::string& uid) override { Record("StopInstall " + uid); }
    void LaunchGame(const std::string& uid) override { Record("LaunchGame " + uid); }
    void LaunchGameWithArguments(const std::string& uid, const std::vector<std::string>& arguments) override {
        std::string line = "LaunchGameWithArguments " + uid;
        for (const std::string& argument : arguments) line += " " + argument;
        Record(line);
    }
    void SetBackgroundDownload(const std::string& uid, bool) override {
        Record("SetBackgroundDownload " + uid);
    }
    void CancelBackfill(const std::string& uid) override { Record("CancelBackfill " + uid); }
    void StopBackfill(const std::string& uid) override { Record("StopBackfill " + uid); }
    void CheckVersion(const std::string& uid) override { Record("CheckVersion " + uid); }
    void UninstallGame(const std::string& uid) override { Record("UninstallGame " + uid); }
    void CreateShortcut(const std::string& uid, const std::string&) override {
        Record("CreateShortcut " + uid);
    }
    void StopOperations(const std::string& uid) override { Record("StopOperations " + uid); }
    void SetGameOptions(const std::string& uid, const Agent::ParsedData&) override {
        Record("SetGameOptions " + uid);
    }
    void SetLocalRequestInfo(const std::string& uid, const Agent::Scoped<Agent::LocalRequestInfo>&) override {
        Record("SetLocalRequestInfo " + uid);
    }
    void SetRegisterInstructionsUrl(const std::string& uid, const std::string&) override {
        Record("SetRegisterInstructionsUrl " + uid);
    }
    void SetRegisterData(const std::string& uid, const std::string& data) override {
        registerData[uid] = data;
        Record("SetRegisterData " + uid);
    }
    void SetInstallBlobUrl(const std::string& uid, const std::string&) override {
        Record("SetInstallBlobUrl " + uid);
    }
    bool RegisterRequestHandler(Agent::LocalRequestHandler*) override { return false; }
    void UnregisterRequestHandler(Agent::LocalRequestHandler*) override {}
    void InstallGameFromBlob(const std::string& uid, const std::string&) override {
        Record("InstallGameFromBlob " + uid);
    }
    Agent::Scoped<Agent::GameResource> GetGameResource(const std::string& uid) override {
        if (noResource)
            return nullptr;
        Agent::Scoped<Agent::GameResource>& resource = m_resources[uid];
        if (!resource)
            resource = new Agent::GameResource(uid, m_policyHandler.get());
        return resource;
    }
    Agent::Scoped<Agent::GameResource> FindGameResource(const std::string& uid) override {
        auto found = m_resources.find(uid);
        return found == m_resources.end() ? nullptr : found->second;
    }

    size_t Count(const std::string& line) const {
        size_t count = 0;
        for (const std::string& call : calls) count += call == line ? 1 : 0;
        return count;
    }

private:
    void Record(const std::string& line) {
        calls.push_back(line);
        if (script)
            script(*this, line);
    }

    Agent::Scoped<PolicyHandler> m_policyHandler;
    std::map<std::string, Agent::Scoped<Agent::GameResource>> m_resources;
};

// Time stands still but for the waits: each wait takes its whole time-out,
// then onStep runs with the time it ended at (a test raises events there),
// then the wait answers whether the event was signalled meanwhile.
class FakeAgentClock {
public:
    Bootstrapper::AgentManager::Timing Timing(
        int64_t noProgressTimeoutNs = Bootstrapper::kDefaultNoProgressTimeoutNs) {
        Bootstrapper::AgentManager::Timing timing;
        timing.now = [this] { return now; };
        timing.wait = [this](Korvanta::Lock::Event& event, uint32_t milliseconds) {
            ++waits;
            now += int64_t(milliseconds) * 1000000;
            if (onStep)
                onStep(now);
            return event.WaitTimed(0);
        };
        timing.noProgressTimeoutNs = noProgressTimeoutNs;
        return timing;
    }

    int64_t now = 0;
    int waits = 0;
    std::function<void(int64_t now)> onStep;
};

constexpr int64_t kSecond = 1000000000LL;

// Whether a line of the setup log holds the text.
bool LogHas(const FakeLaunch& launch, const std::string& text);
// The stages the log's "Bootstrapper Stage: " lines name, from the line on.
std::vector<std::string> LoggedStages(const FakeLaunch& launch, size_t fromLine = 0);

// A game state as the Agent client hands it to listeners.
Agent::Scoped<Agent::GameData> ClientGameData(bool present, const std::string& installDir);
// The fake client made for the Agent manager, kept by the test.
Bootstrapper::AgentManager::ClientFactory FactoryOf(FakeAgentClient** made);

}  // namespace KvTest
