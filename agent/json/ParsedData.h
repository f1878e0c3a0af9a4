// Agent::ParsedData, a reply read as one object together with its member
// names in the order they arrived, and Agent::ParseReply, which fills it.
#pragma once

#include "agent/json/JsonText.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Agent {

class AgentServer;
struct AgentResponse;

struct ParsedData {
    JsonValue m_object = JsonValue::object();
    std::vector<std::string> m_keyOrder;

    void Clear();
    void RebuildKeyOrder();
};

// An empty body is an empty object. On a reader error the answer is false,
// the object keeps what was read before it and the key order stays empty.
bool ParseReply(AgentServer* server, const AgentResponse& response, ParsedData* parsed);

// The key joins the key order list unless it is there, then the member is set.
void SetJsonInt64(ParsedData* parsed, const char* key, int64_t value);
void SetJsonDouble(ParsedData* parsed, const char* key, double value);
void SetJsonBool(ParsedData* parsed, const char* key, bool value);
void SetJsonString(ParsedData* parsed, const char* key, const std::string& value);

}  // namespace Agent
