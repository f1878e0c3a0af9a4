// What the Agent client's tests share: a listener and an event sink that
// write each call as one line, a stepped policy clock, a replaced operation
// maker, replies read from text, and one run of a message against a server.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "agent/Agent.h"
#include "agent/manager/AgentEventFanOut.h"
#include "agent/messages/BaseMessage.h"
#include "agent/messages/GameListMessage.h"
#include "agent/messages/MessageRunner.h"
#include "agent/policies/PolicyClock.h"
#include "agent/resources/GameResource.h"
#include "agent/transport/AgentServer.h"

namespace KvTest {

// The comma depends on whether the output is still empty, not on the position. {"a", "b"} gives
// "a,b" and an empty list gives an empty string, but a leading empty item leaves no trace: {"",
// "a"} gives just "a".
inline std::string Join(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : ",") + item;
    return out;
}

// Builds uid and code first, then the details in the order their container yields them, and the
// message last. An error with neither details nor message ends at the code, so uid "client" and
// code 2500 give "OnError client 2500".
inline std::string ErrorLine(const Agent::AgentErrorData& data) {
    std::string line = "OnError " + data.m_uid + " " + std::to_string(data.m_code);
    for (const auto& [key, value] : data.m_details) line += " " + key + "=" + value;
    if (!data.m_message.empty())
        line += " message=" + data.m_message;
    return line;
}

// Every listener call as a line.
class RecordingListener : public Agent::AgentListener {
public:
    // Lines stand in the order of the calls. Appending takes no lock, so a test must raise its
    // events and read this list on one thread, or order the two itself.
    std::vector<std::string> m_calls;

    void OnError(const Agent::AgentErrorData& d) override { m_calls.push_back(ErrorLine(d)); }
    void OnErrorCleared(const std::string& u, int32_t c) override {
        Add("OnErrorCleared " + u + " " + std::to_string(c));
    }
    void OnInstallFormAccepted(const std::string& u) override { Add("OnInstallFormAccepted " + u); }
    // The progress object is not looked at, so a default-made one is enough and its values never
    // show in the line.
    void OnInstallProgress(const std::string& u, const Agent::Scoped<Agent::InstallProgressInfo>&) override {
        Add("OnInstallProgress " + u);
    }
    // Type and status are written as their numeric enum values. kOpBackfill with kStatusCancelled
    // reads "7 2", so renumbering either enum changes the expected lines.
    void OnOperationStatus(const std::string& u, Agent::AgentOpType t, Agent::OperationStatus s) override {
        Add("OnOperationStatus " + u + " " + std::to_string(t) + " " + std::to_string(s));
    }
    // An empty list still gives a line, which then ends in the space after the name.
    void OnGameList(const std::vector<std::string>& uids) override { Add("OnGameList " + Join(uids)); }
    void OnGameData(const std::string& u, const Agent::Scoped<Agent::GameData>&) override {
        Add("OnGameData " + u);
    }
    void OnGameNotFound(const std::string& u) override { Add("OnGameNotFound " + u); }
    void OnVersion(const std::string& u, const std::string& v) override { Add("OnVersion " + u + " " + v); }
    void OnInstallStarted(const std::string& u, bool n) override { Add("OnInstallStarted " + u + Flag(n)); }
    void OnInstallComplete(const std::string& u, bool n) override { Add("OnInstallComplete " + u + Flag(n)); }
    void OnInstallFailed(const std::string& u, bool n) override { Add("OnInstallFailed " + u + Flag(n)); }
    void OnInstallStateExited(const std::string& u) override { Add("OnInstallStateExited " + u); }
    void OnBackfillStarted(const std::string& u) override { Add("OnBackfillStarted " + u); }
    void OnBackfillComplete(const std::string& u) override { Add("OnBackfillComplete " + u); }
    void OnGamePlayable(const std::string& u) override { Add("OnGamePlayable " + u); }
    void OnClientInstallComplete(const std::string& u, const std::string& v) override {
        Add("OnClientInstallComplete " + u + " " + v);
    }
    void OnBackfillProgress(const std::string& u,
                            const Agent::Scoped<Agent::BackfillProgressInfo>&) override {
        Add("OnBackfillProgress " + u);
    }

private:
    // The space belongs to the flag, so callers append it straight to the uid: "OnInstallStarted
    // game" plus Flag(true) reads "OnInstallStarted game true".
    static std::string Flag(bool value) { return value ? " true" : " false"; }
    void Add(const std::string& line) { m_calls.push_back(line); }
};

// A request handler that writes its calls into the same kind of lines.
class RecordingHandler : public Agent::LocalRequestHandler {
public:
    explicit RecordingHandler(std::string uid) : m_uid(std::move(uid)) {}
    std::vector<std::string> m_calls;

    // This uid is what the handler says of itself. TestFanOut finds handlers by its map key
    // instead, so a test has to keep the two equal.
    std::string GetUid() override { return m_uid; }
    std::string GetBlobUrl() override { return std::string(); }
    void OnRegistered() override { m_calls.push_back("handler OnRegistered"); }
    // The call carries no uid, so the line shows the handler's own. The form's contents are not
    // recorded.
    void OnInstallFormReceived(const Agent::Scoped<Agent::InstallForm>&) override {
        m_calls.push_back("handler OnInstallFormReceived " + m_uid);
    }
    // Writes the uid that was passed in, not the handler's own, so a request routed to the wrong
    // handler would show up in the line.
    void OnBlobUrlRequired(const std::string& uid) override {
        m_calls.push_back("handler OnBlobUrlRequired " + uid);
    }
    void OnInstallFormAccepted() override { m_calls.push_back("handler OnInstallFormAccepted " + m_uid); }

private:
    std::string m_uid;
};

// The fan-out over a registry of its own, with handlers looked up by uid.
class TestFanOut : public Agent::ListenerRegistry<Agent::AgentListener>, public Agent::AgentEventFanOut {
public:
    // The registry is the first base and so is already built when the fan-out base receives this
    // object. Swapping the bases would hand over a registry that has not been constructed yet.
    TestFanOut() : Agent::AgentEventFanOut(this) {}
    // Holds plain pointers and owns none of them. A handler entered here must stay alive for as
    // long as events for its uid may be raised.
    std::map<std::string, Agent::LocalRequestHandler*> m_handlers;

protected:
    Agent::LocalRequestHandler* FindRequestHandler(const std::string& uid) override {
        // Looks up with find, because operator[] would add a null entry for an unknown uid. The
        // match is exact, letter case included, and a uid without an entry gives null.
        auto it = m_handlers.find(uid);
        return it == m_handlers.end() ? nullptr : it->second;
    }
};

// An event sink whose events all reach one recording listener unfiltered
// in spirit: the fan-out's filters still apply, as they do in the client.
class RecordingEvents : public TestFanOut {
public:
    RecordingEvents() { AddListener(&m_listener); }
    // The destructor body runs before the listener member is destroyed and before the registry
    // base goes, so both are still alive when the link between them is cut.
    ~RecordingEvents() override { RemoveListener(&m_listener); }
    // A reference to the live list: a test can clear it between steps, and later events keep
    // appending to it.
    std::vector<std::string>& Calls() { return m_listener.m_calls; }

private:
    RecordingListener m_listener;
};

// Policy time in microseconds, stepped by hand.
class ScopedPolicyClock {
public:
    // The time is set before the clock is installed, so the first reading already sees the start
    // value. The default of 1000000000 microseconds is 1000 seconds, well away from zero.
    explicit ScopedPolicyClock(uint64_t start = 1000000000) {
        s_now = start;
        m_previous = Agent::SetPolicyClock(&Now);
    }
    // Puts back whatever clock was in force before, so nested instances have to end in the reverse
    // order of their making.
    ~ScopedPolicyClock() { Agent::SetPolicyClock(m_previous); }
    ScopedPolicyClock(const ScopedPolicyClock&) = delete;
    ScopedPolicyClock& operator=(const ScopedPolicyClock&) = delete;

    // Policy time counts microseconds, so AdvanceMs(5) adds 5000.
    void AdvanceMs(uint64_t ms) { s_now += ms * 1000; }
    void AdvanceUs(uint64_t us) { s_now += us; }
    uint64_t NowUs() const { return s_now; }

private:
    // Static, because the clock is handed over as a plain function that has no object to read the
    // time from.
    static uint64_t Now() { return s_now.load(); }
    // One value for all instances, so making a second clock also moves the time the first one
    // reports. It is atomic so that another thread may read the time while a test steps it.
    static inline std::atomic<uint64_t> s_now{0};
    Agent::MicrosecondClock m_previous;
};

// Puts a maker in force for the lifetime of the object and then restores the one that
// SetOperationMaker returned. It has to exist before the resource whose operations it should make,
// and instances must end in reverse order.
class ScopedOperationMaker {
public:
    explicit ScopedOperationMaker(Agent::OperationMaker maker)
        : m_previous(Agent::SetOperationMaker(maker)) {}
    ~ScopedOperationMaker() { Agent::SetOperationMaker(m_previous); }
    // A copy would restore the previous maker a second time, possibly over one installed since.
    ScopedOperationMaker(const ScopedOperationMaker&) = delete;
    ScopedOperationMaker& operator=(const ScopedOperationMaker&) = delete;

private:
    Agent::OperationMaker m_previous;
};

// An operation of a given kind with the base behaviour, standing in for the
// kinds' own classes; NotifyEvents reports its status.
class KindOperation : public Agent::Operation {
public:
    // Registration counts as created whatever the caller asks: (kOpRegister, uid, false) passes
    // true and then false to the base. The last argument is false for install and register alone,
    // the same two kinds that the built-in table in GameResourceTest expects not to be stop
    // exempt.
    KindOperation(Agent::AgentOpType type, const std::string& uid, bool create)
        : Operation(uid, type == Agent::kOpRegister || create,
                    type != Agent::kOpInstall && type != Agent::kOpRegister),
          m_type(type) {}

    Agent::AgentOpType GetType() const override { return m_type; }
    const char* GetName() const override {
        // Indexed by the numeric type, so the order must follow the enum: kOpBackfill is 7 and
        // entry 7 is "backfill". The index is not checked, and the twelve entries cover the values
        // 0 to 11.
        static const char* const kNames[] = {"Ignored", "Update",    "Version",       "Execute",
                                             "Ignored", "Uninstall", "delinstallres", "backfill",
                                             "Ignored", "Ignored",   "Register",      "CreateShortcut"};
        return kNames[m_type];
    }
    // The "/kind/" prefix tells these paths from the built-in ones: install gives "/kind/Update"
    // here and "/install" there.
    std::string GetPath() const override { return std::string("/kind/") + GetName(); }
    // The interval is in milliseconds, so 3600000 is one hour. Kinds other than version return -1.
    int32_t GetPollInterval() const override { return m_type == Agent::kOpVersion ? 3600000 : -1; }
    void NotifyEvents(Agent::AgentEvents& events) override {
        events.OnOperationStatus(m_uid, m_type, GetStatus());
    }

private:
    Agent::AgentOpType m_type;
};

// The create flag is passed on and the game data is not used. The new operation is returned as a
// plain pointer that nothing here keeps, so the caller has to take it over.
inline Agent::Operation* MakeKindOperation(Agent::AgentOpType type, const std::string& uid, Agent::GameData*,
                                           bool create) {
    switch (type) {
        case Agent::kOpInstall:
        case Agent::kOpVersion:
        case Agent::kOpGameSession:
        case Agent::kOpUninstall:
        case Agent::kOpDeleteInstallResource:
        case Agent::kOpBackfill:
        case Agent::kOpRegister:
        case Agent::kOpCreateShortcut:
            return new KindOperation(type, uid, create);
        // Kinds such as repair and move get null. The resource tests show that such a job still
        // gets an operation, with the name "Ignored".
        default:
            return nullptr;
    }
}

inline Agent::ParsedData Parsed(const std::string& text) {
    // The text is dressed as a reply with status 200 and goes through the client's own ParseReply,
    // so tests see the object the client would see.
    Agent::AgentResponse response;
    response.m_status = 200;
    response.m_body = text;
    Agent::ParsedData parsed;
    // A text that does not parse is reported together with the text, but the test goes on with
    // whatever the result holds.
    EXPECT_TRUE(Agent::ParseReply(nullptr, response, &parsed)) << text;
    return parsed;
}

// One run of a message against a server, by the client's own runner.
inline void RunMessage(Agent::BaseMessage* message, Agent::AgentServer* server, Agent::AgentEvents& events) {
    // Each call has a runner of its own, so nothing a runner keeps passes from one message to the
    // next. Message, server and events are borrowed and must outlive the call.
    Agent::MessageRunner runner(server, events);
    runner.RunMessage(message);
}

}  // namespace KvTest
