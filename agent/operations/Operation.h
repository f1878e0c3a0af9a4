// Agent::Operation, the client side of one job the Agent runs for a game:
// create it, attach to it, answer its form, poll it, cancel it. Subclasses
// fill in each kind's requests, replies and events; the operation's message
// runs it whenever its policy entry falls due.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "agent/Agent.h"
#include "agent/policies/PolicyKey.h"
#include "agent/transport/AgentRequest.h"
#include "core/memory/RefCounted.h"

class PolicyHandler;

namespace Agent {

// How long after a refused create the operation sends it again.
constexpr int32_t kCreateRetryMs = 1000;

class AgentEvents;

class Operation : public Korvanta::Lock::RefCounted {
public:
    Operation(const std::string& uid, bool create, bool stopExempt);

    virtual AgentOpType GetType() const { return kOpIgnored; }
    // Whether the operation is the one a resource keeps for the kind.
    virtual bool StandsFor(AgentOpType type) const { return GetType() == type; }
    virtual const char* GetName() const = 0;
    virtual std::string GetPath() const = 0;
    // After a 404: back to create; answers the message state (0: start over).
    virtual int32_t Reset();
    // True when the kind handled the Agent error itself.
    virtual bool HandleAgentError(AgentEvents& events, const ParsedData& reply, int32_t code);
    virtual void HandleCreateResponse(int32_t status, const ParsedData& reply);
    virtual void HandleAttachResponse(int32_t status, const ParsedData& reply);
    virtual void HandleFormResponse(int32_t status, const ParsedData& reply);
    virtual void HandlePollResponse(int32_t status, const ParsedData& reply);
    virtual void HandleCancelResponse(int32_t status, const ParsedData& reply);
    // Ends the operation when the Agent cannot be started; true: notify.
    virtual bool Finish();
    virtual void BuildCreateRequest(AgentRequest& request);
    virtual void BuildAttachRequest(AgentRequest& request);
    virtual void BuildFormRequest(AgentRequest& request);
    virtual void BuildPollRequest(AgentRequest& request);
    virtual void BuildCancelRequest(AgentRequest& request);
    // The message state to go on with: 1 send, 5 deliver, 6 nothing to do.
    virtual int32_t Prepare();
    virtual void NotifyEvents(AgentEvents& events) = 0;
    virtual bool Cancel();
    virtual bool Stop();
    // The answer to a 400 or 405: true for the first two in the operation's life.
    virtual bool Retry();
    virtual void MarkDone();
    virtual int32_t GetPollInterval() const { return -1; }
    // Someone asked for a run. Kinds that carry out one request per call
    // and are done after it make themselves ready for another here.
    virtual void Requested() {}

    // "<uid> <name>", made on first use.
    const PolicyKey& GetPolicyKey();
    // The message runs at the next pass; the kind is told first (Requested).
    void Schedule();
    void Rerun();
    void RestartIfDone();
    void RequestBuilder(AgentRequest& request);
    int32_t ResponseDispatcher(int32_t status, const ParsedData& reply);
    // SetInterval on the operation's policy entry; nothing before it is registered.
    void Rearm(int32_t ms);
    // The Agent refused the request. A refused create made no job, and
    // nothing else would send it again: it goes out at the next due time.
    void Refused();
    // 0 or 2 (by cancelled) in states 5 and 7, else 1.
    OperationStatus GetStatus() const;

    void SetPolicyHandler(PolicyHandler* handler);
    PolicyHandler* GetPolicyHandler() const { return m_policyHandler.get(); }
    int32_t GetState() const { return m_state.load(); }
    void SetState(int32_t state) { m_state = state; }
    const std::string& GetUid() const { return m_uid; }
    const std::string& GetResponseUri() const { return m_responseUri; }
    void SetResponseUri(const std::string& uri) { m_responseUri = uri; }
    const std::string& GetBody() const { return m_body; }
    bool IsCancelled() const { return m_cancelled; }
    bool IsStopExempt() const { return m_stopExempt; }
    bool IsChanged() const { return m_changed; }
    void SetChanged() { m_changed = true; }

protected:
    ~Operation() override;

    // The response URI once the job exists, else the kind's path.
    std::string RequestPath() const;
    // Method, path and a body held by this operation until it is sent.
    void SetRequest(AgentRequest& request, const char* method, const std::string& path, std::string body);
    // The reply's "response_uri" string, when it has one, becomes the response URI.
    bool TakeResponseUri(const ParsedData& reply);

    std::string m_responseUri;
    // Read by the setup's thread for the execute operation; written here only.
    std::atomic<int32_t> m_state;
    const std::string m_uid;
    std::string m_body;
    bool m_changed = false;
    bool m_stopExempt;
    bool m_cancelled = false;
    int32_t m_retryCount = 0;
    int32_t m_retryLimit = 1;
    Scoped<PolicyHandler> m_policyHandler;
    PolicyKey m_policyKey;
};

// Stands for a job type this client does not drive; it never sends anything.
// It remembers the kind it was made for, so that a resource keeps one per
// kind instead of adding another at each game state that lists the kind.
class IgnoredOperation : public Operation {
public:
    explicit IgnoredOperation(const std::string& uid, AgentOpType kind = kOpIgnored);

    AgentOpType GetType() const override { return kOpIgnored; }
    bool StandsFor(AgentOpType type) const override { return type == m_kind || type == kOpIgnored; }
    const char* GetName() const override { return "Ignored"; }
    std::string GetPath() const override { return std::string(); }
    void NotifyEvents(AgentEvents&) override {}

private:
    const AgentOpType m_kind;
};

}  // namespace Agent
