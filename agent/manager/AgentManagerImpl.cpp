// The manager's life: construction, stop, the "Policy Handler Thread" and
// the turns of its loop. Start, which needs the Agent's update operation,
// is in StartManager.cpp.
#include "agent/manager/AgentManagerImpl.h"

#include <algorithm>

#include "agent/messages/BaseMessage.h"
#include "agent/resources/GameResource.h"
#include "core/thread/Thread.h"

namespace Agent {
namespace {

// Runs the client's work on one thread that alternates between queued jobs and due policy
// messages, then sleeps until the next entry falls due or something wakes it. Other threads hand
// in work by pushing a job and waking it, while work requested on the policy thread runs in place.
// Stopping joins that thread before the connection is taken away, so no message is still running
// when the server shuts down.
Scoped<AgentServer> OrDefault(Scoped<AgentServer> server) {
    return server ? server : CreateDefaultAgentServer();
}

}  // namespace

PolicyKey GameListPolicyKey() {
    return PolicyKey("games list policy");
}

// The runner takes m_server and the address of m_stop, so both must stay declared before m_runner
// in the class.
AgentManagerImpl::AgentManagerImpl(Scoped<AgentServer> server)
    : AgentEventFanOut(this),
      m_server(OrDefault(std::move(server))),
      m_policyHandler(new PolicyHandler),
      m_runner(m_server, *this, &m_stop) {}

AgentManagerImpl::AgentManagerImpl() : AgentManagerImpl(nullptr) {}

AgentManagerImpl::~AgentManagerImpl() {
    // The thread has to be gone before the policies and games are dropped, because its passes use
    // them.
    Stop();
    m_policyHandler->RemoveAll();
    std::lock_guard<Korvanta::Lock::RecursiveMutex> hold(m_gamesLock);
    m_games.clear();
}

void AgentManagerImpl::StartThread() {
    if (m_thread.load())
        return;
    // Started suspended so that the record is in place before the thread's
    // first job compares itself with it.
    Korvanta::Thread::ThreadRecord* record = nullptr;
    if (!Korvanta::Thread::Create(&PolicyThreadMain, this, &record, "Policy Handler Thread",
                                  Korvanta::Thread::kStartSuspended, 0))
        return;
    // If Create fails, this line is not reached: m_thread stays null and IsThreadRunning answers
    // false.
    m_thread.store(record);
    Korvanta::Thread::Resume(record);
}

void AgentManagerImpl::Stop() {
    if (m_thread.load()) {
        // The policy thread may be waiting for an Agent it has just started:
        // the launcher gives up at once, as it will after the shutdown anyway.
        Scoped<AgentServer> running;
        {
            std::lock_guard<std::mutex> hold(m_serverLock);
            running = m_server;
        }
        if (running)
            running->Launcher().Cancel();
        StopThread();
    }
    Scoped<AgentServer> server;
    {
        std::lock_guard<std::mutex> hold(m_serverLock);
        // Moving the handle out leaves m_server null, so a second Stop, such as the destructor's
        // after an explicit one, skips Shutdown.
        server = std::move(m_server);
    }
    m_runner.ReleaseServer();
    if (server)
        server->Shutdown();
}

void AgentManagerImpl::StopThread() {
    // The flag is set before the wake; the other way round, the thread could wake, find it still
    // false and go back to waiting.
    m_stop.store(true);
    m_policyHandler->Wake();
    Korvanta::Thread::ThreadRecord* record = m_thread.load();
    Korvanta::Thread::Join(record);
    Korvanta::Thread::Release(record);
    m_thread.store(nullptr);
}

uint32_t AgentManagerImpl::PolicyThreadMain(void* argument) {
    static_cast<AgentManagerImpl*>(argument)->RunPolicyLoop();
    return 0;
}

void AgentManagerImpl::RunPolicyLoop() {
    while (!m_stop.load()) {
        uint32_t waitMs = RunPolicyPass();
        // Checked again because Stop may have been called during the pass, and waiting then would
        // only delay the join.
        if (m_stop.load())
            break;
        m_policyHandler->WaitForWake(waitMs);
    }
}

uint32_t AgentManagerImpl::RunPolicyPass() {
    RunQueuedJobs();
    return RunDuePolicies();
}

void AgentManagerImpl::RunQueuedJobs() {
    // Taking the whole batch at once lets running jobs post new ones, which wait in the queue for
    // the next pass.
    m_jobs.Swap(m_runningJobs);
    for (const Job& job : m_runningJobs)
        if (job)
            job();
    // Without this, the next Swap would put the finished jobs back into the queue.
    m_runningJobs.clear();
}

uint32_t AgentManagerImpl::RunDuePolicies() {
    std::vector<Scoped<Policy>> due;
    m_policyHandler->CollectDue(&due);
    uint32_t waitMs = m_policyHandler->GetNextWait();
    // The sort is stable, so entries that CompareDue ranks equal run in the order they were
    // collected.
    std::stable_sort(due.begin(), due.end(), &Policy::CompareDue);
    for (const Scoped<Policy>& policy : due) {
        RunMessage(policy->GetMessage());
        m_policyHandler->Restart(policy.get());
    }
    return waitMs;
}

void AgentManagerImpl::RunMessage(BaseMessage* message) {
    m_runner.RunMessage(message);
}

void AgentManagerImpl::RunOrPost(Job job) {
    if (Korvanta::Thread::GetCurrent() == m_thread.load()) {
        job();
        return;
    }
    PostJob(std::move(job));
}

void AgentManagerImpl::PostJob(Job job) {
    // Pushed before the wake, so that the woken thread finds the job.
    m_jobs.Push(std::move(job));
    m_policyHandler->Wake();
}

Scoped<Operation> AgentManagerImpl::GetAgentUpdate() const {
    std::lock_guard<std::mutex> hold(m_agentUpdateLock);
    return m_agentUpdate;
}

}  // namespace Agent
