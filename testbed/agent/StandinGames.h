// The stand-in Agent's games and jobs, for tests only: the game list, each
// game's state with the list of its running jobs, job routes that are
// created, answer a form, report scripted progress and are cancelled, the
// Agent's own update, uninstalls, install-resource deletes and shortcuts.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "agent/Agent.h"
#include "testbed/agent/StandinAgent.h"

namespace KvTest {

class StandinGames {
public:
    // What the Agent does for one kind of job.
    struct JobScript {
        // A set form makes the create answer 201 with it; a posted form is
        // accepted (200) once the script's rejections are used up.
        Agent::JsonValue m_form;
        int m_formRejections = 0;
        // The replies to GET of the job, in order; the last one repeats.
        std::vector<Agent::JsonValue> m_polls;
    };

    struct Job {
        std::string m_uid;
        std::string m_name;
        std::string m_uri;
        JobScript m_script;
        size_t m_polls = 0;
        bool m_cancelled = false;
        std::vector<std::string> m_formBodies;
    };

    // Routes "GET /game" and "POST /createshortcut" (200 for a body with a
    // "uid" and a "title", else 400); the agent must outlive this object's
    // routes' use.
    explicit StandinGames(StandinAgent* agent);

    // The game answers GET "/game/<uid>" with the state and its jobs' list.
    void SetGame(const std::string& uid, const Agent::JsonValue& state);
    // The game is gone: its GET answers 404 and the list leaves it out.
    // DELETE "/game/<uid>" (an uninstall) does the same and answers 200;
    // DELETE "/install/<uid>" answers 200 while the game is known. Both
    // answer 404 for a game the Agent does not have.
    void RemoveGame(const std::string& uid);
    // The Agent's update of itself, read at GET "/agent": each request that
    // carries the token (the status probe does not) takes the next reply,
    // the last one repeating; its members join the status members.
    void SetAgentUpdate(const std::vector<Agent::JsonValue>& polls);
    // POST path makes a job named listName for the body's "uid" at a new
    // URI "/jobs/<n>".
    void AddJobKind(const std::string& path, const std::string& listName, const JobScript& script);
    // A job the Agent runs already, as a game's list shows it.
    std::string StartJob(const std::string& uid, const std::string& listName, const JobScript& script);

    // The Client's road as an Agent walks it: POST "/register" with an
    // "install_dir" makes the game `uid` known there at `version`; POST
    // "/update" runs a job that ends at once; POST "/gamesession" starts a
    // session whose poll reports the pid `launch` answers for the folder.
    using Launcher = std::function<int(const std::string& installDir)>;
    void ServeClientRoad(const std::string& uid, const std::string& version, Launcher launch);

    // The jobs made so far, in order.
    std::vector<Job> Jobs() const;

private:
    std::string MakeJob(const std::string& uid, const std::string& listName, const JobScript& script);
    StandinReply GameList() const;
    StandinReply GameState(const std::string& uid) const;
    StandinReply JobRequest(const StandinRequest& request);
    StandinReply RemoveRequest(const std::string& uid, bool uninstall);

    StandinAgent* m_agent;
    mutable std::mutex m_mutex;
    std::map<std::string, Agent::JsonValue> m_games;
    std::vector<Job> m_jobs;
};

}  // namespace KvTest
