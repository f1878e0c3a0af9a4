// The stand-in's game and job routes.
#include "testbed/agent/StandinGames.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "agent/Agent.h"


namespace KvTest {
namespace {

// Imitates an Agent's games and jobs by keeping a game map and a job list, and registering
// handlers on the StandinAgent that read and change them. A POST to a job kind appends a job with
// a URI of its own, where GET replays the script, POST takes form answers and DELETE cancels. One
// mutex guards both collections and is let go before each call to Route, which locks the agent's
// own. Handlers hold a pointer to this object, so it must live as long as requests can arrive.
StandinReply Json(int status, const Agent::JsonValue& value) {
    StandinReply reply{status, ""};
    Agent::WriteJson(value, &reply.m_body);
    return reply;
}

}  // namespace

StandinGames::StandinGames(StandinAgent* agent) : m_agent(agent) {
    m_agent->Route("GET", "/game", [this](const StandinRequest&) { return GameList(); });
    m_agent->Route("POST", "/createshortcut", [](const StandinRequest& request) {
        Agent::JsonValue body;
        std::string uid;
        std::string title;
        bool whole = Agent::ReadJson(request.m_body.data(), request.m_body.size(), &body) &&
                     Agent::GetJsonString(body, "uid", &uid) && Agent::GetJsonString(body, "title", &title);
        return StandinReply{whole ? 200 : 400, "{}"};
    });
}

void StandinGames::SetGame(const std::string& uid, const Agent::JsonValue& state) {
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_games[uid] = state;
    }
    // Setting the same uid again just replaces these handlers. They outlast the game and look it
    // up on each request, so a removed one gives 404.
    m_agent->Route("GET", "/game/" + uid, [this, uid](const StandinRequest&) { return GameState(uid); });
    m_agent->Route("DELETE", "/game/" + uid,
                   [this, uid](const StandinRequest&) { return RemoveRequest(uid, true); });
    m_agent->Route("DELETE", "/install/" + uid,
                   [this, uid](const StandinRequest&) { return RemoveRequest(uid, false); });
}

StandinReply StandinGames::RemoveRequest(const std::string& uid, bool uninstall) {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_games.count(uid) == 0)
        return StandinReply{404, "{}"};
    // A DELETE on /install keeps the game; one on /game erases it, so repeating that gives 404.
    if (uninstall)
        m_games.erase(uid);
    return StandinReply{200, "{}"};
}

void StandinGames::SetAgentUpdate(const std::vector<Agent::JsonValue>& polls) {
    // Shared because Handle copies the handler for each request and the copies must count
    // together; atomic because the transports' requests can overlap.
    auto taken = std::make_shared<std::atomic<size_t>>(0);
    m_agent->Route("GET", "/agent", [this, polls, taken](const StandinRequest& request) {
        Agent::JsonValue reply = Agent::JsonValue::object();
        // With two polls, the first request carrying the header gets poll 0 and later ones poll 1.
        // Requests without it do not advance the count.
        if (request.m_headers.count("Authorization") > 0 && !polls.empty())
            reply = polls[std::min<size_t>((*taken)++, polls.size() - 1)];
        reply.update(m_agent->StatusMembers());
        return Json(200, reply);
    });
}

void StandinGames::RemoveGame(const std::string& uid) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_games.erase(uid);
}

void StandinGames::AddJobKind(const std::string& path, const std::string& listName, const JobScript& script) {
    m_agent->Route("POST", path, [this, listName, script](const StandinRequest& request) {
        Agent::JsonValue body;
        std::string uid;
        if (!Agent::ReadJson(request.m_body.data(), request.m_body.size(), &body) ||
            !Agent::GetJsonString(body, "uid", &uid))
            return StandinReply{400, "{}"};
        // Each job gets its own copy of the script, so its form rejections count down separately
        // from those of other jobs of this kind.
        std::string uri = MakeJob(uid, listName, script);
        Agent::JsonValue reply = Agent::JsonValue::object();
        reply["response_uri"] = uri;
        if (script.m_form.is_null())
            return Json(200, reply);
        reply["form"] = script.m_form;
        return Json(201, reply);
    });
}

std::string StandinGames::StartJob(const std::string& uid, const std::string& listName,
                                   const JobScript& script) {
    return MakeJob(uid, listName, script);
}

std::string StandinGames::MakeJob(const std::string& uid, const std::string& listName,
                                  const JobScript& script) {
    std::string uri;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // Numbered and appended under one lock, so two requests cannot get the same URI; cancelled
        // jobs stay in the list, so after three jobs the next is /jobs/4.
        uri = "/jobs/" + std::to_string(m_jobs.size() + 1);
        m_jobs.push_back(Job{uid, listName, uri, script, 0, false, {}});
    }
    for (const char* method : {"GET", "POST", "DELETE"})
        m_agent->Route(method, uri, [this](const StandinRequest& request) { return JobRequest(request); });
    return uri;
}

void StandinGames::ServeClientRoad(const std::string& uid, const std::string& version, Launcher launch) {
    auto pid = std::make_shared<std::atomic<int>>(0);
    m_agent->Route("POST", "/register", [this, uid, version](const StandinRequest& request) {
        Agent::JsonValue body;
        std::string installDir;
        if (!Agent::ReadJson(request.m_body.data(), request.m_body.size(), &body) ||
            !Agent::GetJsonString(body, "install_dir", &installDir))
            return StandinReply{400, "{}"};
        // SetGame adds routes from inside a handler, which works because Handle has released the
        // agent's mutex.
        SetGame(uid, Agent::JsonValue{{"install_dir", installDir}, {"current_version", version}});
        return StandinReply{200, "{\"result_uri\": \"/game/" + uid + "\"}"};
    });
    JobScript update;
    // The last poll repeats, so this single one answers each GET of the job.
    update.m_polls = {Agent::JsonValue{{"state", 1004}, {"progress", 1.0}}};
    AddJobKind("/update", "update", update);
    m_agent->Route("POST", "/gamesession", [this, uid, pid, launch](const StandinRequest&) {
        std::string installDir;
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            auto game = m_games.find(uid);
            if (game != m_games.end())
                Agent::GetJsonString(game->second, "install_dir", &installDir);
        }
        // The launcher runs without the mutex, on a copy of the folder, which is empty for an
        // unknown game. With no launcher the pid is 0.
        pid->store(launch ? launch(installDir) : 0);
        return StandinReply{200, R"({"response_uri": "/sessions/1"})"};
    });
    m_agent->Route("GET", "/sessions/1", [pid](const StandinRequest&) {
        return Json(200, Agent::JsonValue{{"s", {{"pid", pid->load()}}}});
    });
}

std::vector<StandinGames::Job> StandinGames::Jobs() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_jobs;
}

StandinReply StandinGames::GameList() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    Agent::JsonValue list = Agent::JsonValue::object();
    for (const auto& [uid, state] : m_games) list[uid]["link"] = "/game/" + uid;
    return Json(200, list);
}

StandinReply StandinGames::GameState(const std::string& uid) const {
    std::lock_guard<std::mutex> hold(m_mutex);
    auto game = m_games.find(uid);
    if (game == m_games.end())
        return StandinReply{404, "{}"};
    // A copy, so the operations stay out of the stored state; they are rebuilt from the jobs on
    // each request, with entries like {"update": "/jobs/1"}, and a job leaves them only when
    // cancelled.
    Agent::JsonValue state = game->second;
    Agent::JsonValue operations = Agent::JsonValue::array();
    for (const Job& job : m_jobs)
        if (job.m_uid == uid && !job.m_cancelled) {
            Agent::JsonValue entry = Agent::JsonValue::object();
            entry[job.m_name] = job.m_uri;
            operations.push_back(entry);
        }
    state["operations"] = operations;
    return Json(200, state);
}

StandinReply StandinGames::JobRequest(const StandinRequest& request) {
    std::lock_guard<std::mutex> hold(m_mutex);
    for (Job& job : m_jobs) {
        if (job.m_uri != request.m_path)
            continue;
        if (job.m_cancelled)
            return StandinReply{404, "{}"};
        if (request.m_method == "DELETE") {
            job.m_cancelled = true;
            return StandinReply{200, "{}"};
        }
        if (request.m_method == "POST") {
            // Recorded before the verdict, so rejected answers are kept too. With m_formRejections
            // at 2, the first two POSTs get the form back with 201 and the third gets 200.
            job.m_formBodies.push_back(request.m_body);
            if (job.m_script.m_formRejections > 0) {
                --job.m_script.m_formRejections;
                Agent::JsonValue reply = Agent::JsonValue::object();
                reply["form"] = job.m_script.m_form;
                return Json(201, reply);
            }
            return StandinReply{200, "{}"};
        }
        // Without this, size() - 1 below would wrap around and index an empty list.
        if (job.m_script.m_polls.empty())
            return StandinReply{200, "{}"};
        // Three polls are answered as 0, 1, 2, 2 and so on: the counter keeps rising while the
        // index stops at the last.
        size_t at = std::min(job.m_polls++, job.m_script.m_polls.size() - 1);
        return Json(200, job.m_script.m_polls[at]);
    }
    return StandinReply{404, "{}"};
}

}  // namespace KvTest
