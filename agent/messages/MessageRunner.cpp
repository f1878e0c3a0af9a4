// The run of one message and the step of each state; sending and the
// reactions to the reply's status are in SendMessageRequest.cpp.
#include "agent/messages/MessageRunner.h"

#include "agent/Agent.h"
#include "agent/launcher/AgentLauncher.h"
#include "agent/manager/AgentEvents.h"
#include "agent/messages/BaseMessage.h"
#include "agent/messages/GameListMessage.h"
#include "core/file/File.h"

namespace Agent {

// Moves a message from state to state until it is done, with one request, reply and parsed record
// reused for each message. Every step must leave the message in its next state, since the loop in
// RunMessage acts on nothing else. A stop is noticed between steps, and an Agent given up on
// arrives as an exception that ends the run. The server may be released, after which RunMessage
// returns at once.
MessageRunner::MessageRunner(Scoped<AgentServer> server, AgentEvents& events, const std::atomic<bool>* stop)
    : m_server(std::move(server)), m_events(events), m_stop(stop) {}

void MessageRunner::RunMessage(BaseMessage* message) {
    if (!m_server || !message)
        return;
    // Keeps the message alive for the whole run, even if an event it causes drops the last other
    // reference.
    Scoped<BaseMessage> hold(message);
    // The limits on failed sends and 401 answers count per run, so each run starts with its full
    // number of tries.
    m_sendFailures = 0;
    m_unauthorized = 0;
    try {
        // A stop leaves the message in the state it had reached; it is not set to Done.
        while (!(m_stop && m_stop->load()))
            if (StepMessage(message))
                break;
    } catch (const AgentLaunchException& failure) {
        // The text of the exception is the Agent's path, not a description.
        ReportUnreachableAgent(message, failure.what());
    }
}

void MessageRunner::ReportUnreachableAgent(BaseMessage* message, const std::string& path) {
    AgentErrorData data;
    data.m_uid = "agent";
    // A path type of 0 selects the missing error, any other type the unreachable one.
    data.m_code =
        Korvanta::File::GetPathType(path.c_str()) == 0 ? kAgentMissingError : kAgentUnreachableError;
    data.m_details["filename"] = path;
    m_events.OnError(data);
    // The general error goes out first; the message's own events follow only if it asks for them,
    // which the default does not.
    if (message->HandleLaunchFailure())
        message->NotifyEvents(m_events);
}

bool MessageRunner::StepMessage(BaseMessage* message) {
    switch (message->GetState()) {
        case kMessagePrepare:
            message->Prepare();
            break;
        case kMessageBuild:
            BuildMessageRequest(message);
            break;
        case kMessageSend:
            SendMessageRequest(message);
            break;
        case kMessageParse:
            ParseMessageReply(message);
            break;
        case kMessageCheck:
            CheckMessageReply(message);
            break;
        case kMessageDeliver:
            DeliverMessage(message);
            break;
        case kMessageDone:
            return true;
        case kMessageFailed:
            // A failure raises no event here; the next step finds Done and ends the run.
            message->SetState(kMessageDone);
            break;
        default:
            break;
    }
    return false;
}

// Runs again for each retry, so a request sent after a reconnect is filled from the server anew.
// The message writes its part first, then the server adds its own.
void MessageRunner::BuildMessageRequest(BaseMessage* message) {
    m_request.Reset();
    message->BuildRequest(m_request);
    m_server->FillRequest(m_request);
    // Set after the reset, so that a send in progress can see the stop as well.
    m_request.m_stop = m_stop;
    message->SetState(kMessageSend);
}

void MessageRunner::ParseMessageReply(BaseMessage* message) {
    m_parsed.Clear();
    // A reply that cannot be parsed fails the message without reaching HandleResponse.
    message->SetState(ParseReply(m_server.get(), m_response, &m_parsed) ? kMessageCheck : kMessageFailed);
}

void MessageRunner::CheckMessageReply(BaseMessage* message) {
    int32_t status = m_response.m_status;
    int32_t code = 0;
    // A 2xx status may still carry an Agent error. Status 200 with error 2300 goes to HandleError
    // and ends; status 200 with error 5 is outside the range and goes to HandleResponse, which
    // must then set the next state itself.
    if (status >= 200 && status <= 299 && ReadAgentError(m_parsed, &code)) {
        message->HandleError(m_events, m_parsed);
        message->SetState(kMessageDone);
        return;
    }
    message->HandleResponse(status, m_parsed);
}

void MessageRunner::DeliverMessage(BaseMessage* message) {
    switch (message->GetDeliveryKind()) {
        case kDeliverGameList:
            // The uids exist only in GameListMessage; another class that claims this delivery kind
            // is passed over.
            if (auto* list = dynamic_cast<GameListMessage*>(message))
                m_events.OnGameList(list->GetUids());
            break;
        case kDeliverGame:
        case kDeliverOperation:
            message->NotifyEvents(m_events);
            break;
        default:
            break;
    }
    // Set after the events, whatever the kind, so a delivery happens once per run through this
    // state.
    message->SetState(kMessageDone);
}

void MessageRunner::SetMessageDone(BaseMessage* message) {
    message->SetState(kMessageDone);
}

void MessageRunner::FailMessageWithEvents(BaseMessage* message, const ParsedData& reply) {
    message->HandleError(m_events, reply);
    message->SetState(kMessageDone);
}

}  // namespace Agent
