// Game sessions, operation links, the register body and the client uids.
#include "agent/Agent.h"

#include "agent/transport/AgentRequest.h"
#include "core/log/Log.h"
#include "core/string/Compare.h"

namespace Agent {

bool ReadGameSession(const JsonValue& object, GameSession* session) {
    // Without a pid the read ends before the launch fields are touched, so no argument entry is
    // appended either.
    if (!GetJsonInt(object, "pid", &session->m_pid))
        return false;
    GetJsonString(object, "launch_path", &session->m_launchPath);
    std::string arguments;
    GetJsonString(object, "launch_arguments", &arguments);
    // The argument text goes in as a single entry, not split at spaces. Reading twice into the
    // same session leaves two entries.
    session->m_launchArguments.push_back(arguments);
    return true;
}

bool GetJsonGameSessions(const JsonValue& object, const char* key, GameSession* session) {
    const JsonValue* member = FindMember(object, key);
    // The tests run left to right: a null member is caught before it is dereferenced, and the
    // reader is given nothing but objects.
    return member && member->is_object() && ReadGameSession(*member, session);
}

bool ReadOperationLink(const JsonValue& element, OperationLink* link) {
    return GetFirstStringMember(element, &link->m_name, &link->m_uri);
}

bool WriteRegisterBody(std::string* out, const std::string& uid, const std::string& name,
                       const std::string& instructionsUrl, const std::string& jsonData) {
    // Emptied before anything can fail, so a false answer leaves no text of an earlier request in
    // out.
    out->clear();
    JsonValue body = JsonValue::object();
    // The URL takes precedence: when it is set, the JSON data is not even parsed.
    if (!instructionsUrl.empty()) {
        body["instructions_url"] = instructionsUrl;
    } else if (!ReadJson(jsonData.data(), jsonData.size(), &body)) {
        Korvanta::Log::Printf(Korvanta::Log::kAgentClientChannel, kAgentClientLog,
                              "Register data of %s is not a JSON object; nothing is sent.\n", uid.c_str());
        return false;
    }
    // Written after the data has been parsed, so it replaces a member of the same key: data
    // {"name":"a"} with the name "b" is sent with "b". A "uid" in the data stays when a name is
    // given.
    if (!name.empty())
        body["name"] = name;
    else
        body["uid"] = uid;
    return WriteJson(body, out);
}

const std::string& GetClientUid() {
    // Built once at the first call and kept until the program ends, so callers may hold the
    // returned reference.
    static const std::string uid = "client";
    return uid;
}

bool IsClientUid(const std::string& uid) {
    return Korvanta::String::EqualNoCase(uid.c_str(), "client");
}

bool IsClientProduct(const std::string& uid) {
    // Wider than IsClientUid, which accepts just the first of these three uids; letter case is
    // ignored in all three.
    return IsClientUid(uid) || Korvanta::String::EqualNoCase(uid.c_str(), "client_beta") ||
           Korvanta::String::EqualNoCase(uid.c_str(), "client_ptr");
}

}  // namespace Agent
