// A test fixture with the stand-in Agent running in a test folder, its games
// and jobs, a connection to it and an event sink that records every event.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/policies/PolicyHandler.h"
#include "testbed/agent/StandinAgent.h"
#include "testbed/agent/StandinGames.h"
#include "tests/agent/AgentTestFolder.h"
#include "tests/agent/client/ClientTestSupport.h"

namespace KvTest {

class StandinFixture : public ::testing::Test {
protected:
    StandinFixture() {
        m_folder.PointAtAgentFolder();
        StandinAgent::Options options;
        options.m_folder = m_folder.AgentFolder();
        m_agent = std::make_unique<StandinAgent>(options);
        m_games = std::make_unique<StandinGames>(m_agent.get());
        m_agent->Start();
        m_server = new Agent::AgentServer(m_folder.SearchPath(), "enUS", "retail", Agent::kTransportHttp);
        m_server->Connect();
    }
    ~StandinFixture() override { m_agent->Stop(); }

    void Run(Agent::BaseMessage* message) {
        message->Reset();
        RunMessage(message, m_server.get(), m_events);
    }

    // "METHOD path body" of each request after the connection's status probe.
    std::vector<std::string> Seen() {
        return RequestLines([](const StandinRequest& request) {
            return !(request.m_method == "GET" && request.m_path == "/agent");
        });
    }

    // "METHOD path body" of each logged request that keep accepts; the log is emptied.
    template <typename Keep>
    std::vector<std::string> RequestLines(Keep keep) {
        std::vector<std::string> lines;
        for (const StandinRequest& request : m_agent->Requests()) {
            if (!keep(request))
                continue;
            std::string line = request.m_method + " " + request.m_path;
            if (!request.m_body.empty())
                line += " " + request.m_body;
            lines.push_back(line);
        }
        m_agent->ClearRequests();
        return lines;
    }

    std::vector<std::string> Events() {
        std::vector<std::string> calls = m_events.Calls();
        m_events.Calls().clear();
        return calls;
    }

    AgentTestFolder m_folder;
    std::unique_ptr<StandinAgent> m_agent;
    std::unique_ptr<StandinGames> m_games;
    Agent::Scoped<Agent::AgentServer> m_server;
    RecordingEvents m_events;
};

}  // namespace KvTest
