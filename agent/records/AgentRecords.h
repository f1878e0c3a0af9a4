// The smaller records of the Agent protocol: a game session's reply fields,
// an entry of a game's operation list, the error event record, the register
// request's body and the client uids.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "agent/json/JsonText.h"
#include "agent/records/Scoped.h"

namespace Agent {

class GameSession : public Korvanta::Lock::RefCounted {
public:
    int32_t m_pid = 0;
    bool m_run64Bit = false;
    std::string m_launchPath;
    std::vector<std::string> m_launchArguments;
};

// "pid" required; each reading appends exactly one argument entry.
bool ReadGameSession(const JsonValue& object, GameSession* session);
bool GetJsonGameSessions(const JsonValue& object, const char* key, GameSession* session);

struct OperationLink {
    std::string m_name;
    std::string m_uri;
};
// The entry an "operations" element names with its first member.
bool ReadOperationLink(const JsonValue& element, OperationLink* link);

struct AgentErrorData {
    std::string m_uid = "__system__";
    int32_t m_code = 0;
    std::map<std::string, std::string> m_details;
    std::string m_message;
    bool m_flag = true;
};

// The register body: {"instructions_url": url} when there is one, else the
// JSON data text's object; then "name" or, without one, "uid". False, with
// the failure logged and out empty, when the data text is not a JSON object:
// such a request is not sent.
bool WriteRegisterBody(std::string* out, const std::string& uid, const std::string& name,
                       const std::string& instructionsUrl, const std::string& jsonData);

const std::string& GetClientUid();
bool IsClientUid(const std::string& uid);
bool IsClientProduct(const std::string& uid);

}  // namespace Agent
