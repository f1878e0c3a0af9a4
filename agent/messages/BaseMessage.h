// Agent::BaseMessage, one exchange with the Agent as the message runner
// drives it: the message names the path, builds the request, reads the
// parsed reply and reports what changed; this class holds every default.
#pragma once

#include <cstdint>
#include <string>

#include "agent/Agent.h"
#include "agent/transport/AgentRequest.h"
#include "core/memory/RefCounted.h"

namespace Agent {

class AgentEvents;

// The message states the runner steps through.
enum MessageState : int32_t {
    kMessagePrepare = 0,
    kMessageBuild = 1,
    kMessageSend = 2,
    kMessageParse = 3,
    kMessageCheck = 4,
    kMessageDeliver = 5,
    kMessageDone = 6,
    kMessageFailed = 7,
};

// What the runner delivers in state Deliver: nothing, the game list, or the
// message's own NotifyEvents (2 and 3).
enum DeliveryKind : int32_t {
    kDeliverNothing = 0,
    kDeliverGameList = 1,
    kDeliverGame = 2,
    kDeliverOperation = 3,
};

// Agent error codes a 2xx reply can carry; they go to HandleError.
constexpr int32_t kFirstAgentError = 2100;
constexpr int32_t kLastAgentError = 2700;
// What the runner reports when a bad request is not retried.
constexpr int32_t kBadRequestError = 2300;

class BaseMessage : public Korvanta::Lock::RefCounted {
public:
    virtual std::string GetPath();
    // GET of GetPath without a body.
    virtual void BuildRequest(AgentRequest& request);
    virtual void HandleResponse(int32_t status, const ParsedData& reply);
    // An "error" number in the reply becomes one OnError of "__system__".
    virtual void HandleError(AgentEvents& events, const ParsedData& reply);
    virtual int32_t GetDeliveryKind();
    virtual void Reset();
    virtual void Prepare();
    virtual void NotifyEvents(AgentEvents& events) = 0;
    virtual void HandleNotFound();
    virtual void Abort();
    virtual bool ShouldRetry();
    virtual const std::string& GetLabel();
    // True when NotifyEvents is to run after the Agent could not be started.
    virtual bool HandleLaunchFailure();

    int32_t GetState() const { return m_state; }
    void SetState(int32_t state) { m_state = state; }

protected:
    int32_t m_state = kMessagePrepare;
    std::string m_label;
};

// True when a 2xx reply's "error" number lies in the Agent's error range.
bool ReadAgentError(const ParsedData& reply, int32_t* code);

}  // namespace Agent
