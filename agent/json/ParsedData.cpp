// The reply container that messages read from.
#include "agent/Agent.h"

#include <algorithm>

#include "agent/transport/AgentRequest.h"

namespace Agent {
namespace {

// Keeps a reply's object and the list of its member names in step. ParseReply empties both, reads
// the body into the object and rebuilds the list only after a complete read. The SetJson functions
// go through Set, so setting a name again changes its value but keeps its place.
template <typename Value>
void Set(ParsedData* parsed, const char* key, Value value) {
    if (std::find(parsed->m_keyOrder.begin(), parsed->m_keyOrder.end(), key) == parsed->m_keyOrder.end())
        parsed->m_keyOrder.emplace_back(key);
    parsed->m_object[key] = std::move(value);
}

}  // namespace

void ParsedData::Clear() {
    m_object = JsonValue::object();
    m_keyOrder.clear();
}

void ParsedData::RebuildKeyOrder() {
    m_keyOrder.clear();
    for (auto it = m_object.begin(); it != m_object.end(); ++it) m_keyOrder.push_back(it.key());
}

bool ParseReply(AgentServer* /*server*/, const AgentResponse& response, ParsedData* parsed) {
    parsed->Clear();
    // The reader wants a "{" and would refuse an empty text.
    if (response.m_body.empty())
        return true;
    if (!ReadJson(response.m_body.data(), response.m_body.size(), &parsed->m_object))
        return false;
    parsed->RebuildKeyOrder();
    return true;
}

void SetJsonInt64(ParsedData* parsed, const char* key, int64_t value) {
    // Held as a double, like the numbers the reader yields, so 5 is written as 5.000000.
    Set(parsed, key, static_cast<double>(value));
}
void SetJsonDouble(ParsedData* parsed, const char* key, double value) {
    Set(parsed, key, value);
}
void SetJsonBool(ParsedData* parsed, const char* key, bool value) {
    Set(parsed, key, value);
}
void SetJsonString(ParsedData* parsed, const char* key, const std::string& value) {
    Set(parsed, key, value);
}

}  // namespace Agent
