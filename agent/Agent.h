// The Agent client's calls and types for the code above it: the JSON text
// of the protocol, the records its events carry, the listener the embedding
// program implements, the command interface of the client and the connection
// to the local Agent, with the calls that make both. Code outside the Agent
// client includes only this; the per-game resources, the launcher and the
// requests stay opaque here.
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/memory/RefCounted.h"

namespace Agent {

// ---------------------------------------------------------------------------
// Agent::Scoped<T>, the Agent client's counted pointer to
// Korvanta::Lock::RefCounted objects: copying one adds a reference.

template <typename T>
using Scoped = Korvanta::Jobs::RefPtr<T>;

// ---------------------------------------------------------------------------
// The Agent protocol's JSON text: the value tree, the exact text the client
// writes (tabs, " : ", six decimals) and the strict reader of the Agent's
// replies (one object, no \u escapes, no duplicate names).

// Objects keep their members in the order they were added.
using JsonValue = nlohmann::ordered_json;

// Appends the value's text. False, with nothing appended, when a number is
// not finite: no text could carry it.
bool WriteJson(const JsonValue& value, std::string* out);

// Reads exactly one object from the text (length bytes). On an error the
// answer is false and out holds the top-level members read before it.
bool ReadJson(const char* text, size_t length, JsonValue* out);

// ---------------------------------------------------------------------------
// Typed access to the members of a JSON object: each accessor answers false
// and leaves out untouched when the member is missing or of another type.

bool GetJsonString(const JsonValue& object, const char* key, std::string* out);
bool GetJsonBool(const JsonValue& object, const char* key, bool* out);
bool GetJsonDouble(const JsonValue& object, const char* key, double* out);
bool GetJsonReal(const JsonValue& object, const char* key, double* out);
// Truncated toward zero; values beyond the type's range are clamped to it.
bool GetJsonInt(const JsonValue& object, const char* key, int32_t* out);
bool GetJsonInt64(const JsonValue& object, const char* key, int64_t* out);
bool GetJsonUInt32(const JsonValue& object, const char* key, uint32_t* out);
// The lists are emptied first; true when the array is empty or at least one
// element of the wanted type was taken.
bool GetJsonStringArray(const JsonValue& object, const char* key, std::vector<std::string>* out);
bool GetJsonInt64Array(const JsonValue& object, const char* key, std::vector<int64_t>* out);
bool GetJsonDoubleArray(const JsonValue& object, const char* key, std::vector<double>* out);
// Emptied first; false at the first member that is not a string, with the
// members before it kept.
bool GetJsonStringMap(const JsonValue& object, const char* key, std::map<std::string, std::string>* out);
// The member object's "link" string.
bool GetMemberLink(const JsonValue& object, const char* key, std::string* out);
// The object's first member, which must be a string.
bool GetFirstStringMember(const JsonValue& object, std::string* name, std::string* text);

// The member of that name, or null when the object has none (or is no object).
const JsonValue* FindMember(const JsonValue& object, const char* key);

// ---------------------------------------------------------------------------
// Agent::ParsedData, a reply read as one object together with its member
// names in the order they arrived, and Agent::ParseReply, which fills it.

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

// ---------------------------------------------------------------------------
// The kinds of Agent operation, the statuses they report and the kinds of
// data handed to them from outside.

enum AgentOpType : int32_t {
    kOpIgnored = 0,
    kOpInstall = 1,
    kOpVersion = 2,
    kOpGameSession = 3,
    kOpRepair = 4,
    kOpUninstall = 5,
    kOpDeleteInstallResource = 6,
    kOpBackfill = 7,
    kOpMove = 8,
    kOpModify = 9,
    kOpRegister = 10,
    kOpCreateShortcut = 11,
};

enum OperationStatus : int32_t {
    kStatusIdle = 0,
    kStatusRunning = 1,
    kStatusCancelled = 2,
};

enum InstructionsDataType : int32_t {
    kInstallBlobUrl = 0,
    kRegisterInstructionsUrl = 1,
    kRegisterJsonData = 3,
};

// The operation states.
constexpr int32_t kOpStateCreate = 0;
constexpr int32_t kOpStateAttach = 1;
constexpr int32_t kOpStateForm = 2;
constexpr int32_t kOpStatePoll = 3;
constexpr int32_t kOpStateDone = 5;
constexpr int32_t kOpStateCancel = 7;

// ---------------------------------------------------------------------------
// Agent::LocalRequestInfo, the local answers with which the client fills an
// install form, and the body written from them.

constexpr int32_t kTomePath = 0;
constexpr int32_t kTomeDir = 1;
constexpr int32_t kTomeTorrent = 2;
constexpr int32_t kTomeNone = 3;

class LocalRequestInfo : public Korvanta::Lock::RefCounted {
public:
    std::string m_gameDir;
    int32_t m_expansionLevel = 0;
    std::string m_primaryLanguage;
    std::string m_selectedLocaleAudio;
    std::string m_selectedLocale;
    std::string m_shortcut;
    std::vector<std::string> m_furtherLanguages;
    bool m_eulaAccepted = false;
    bool m_finalized = false;
    int32_t m_tomeKind = kTomeNone;
    std::string m_tomeValue;
};

// Replaces out with the filled form's text.
void WriteInstallForm(std::string* out, const LocalRequestInfo& answers);

// ---------------------------------------------------------------------------
// The members of the install form that the Agent sends, the form that holds
// them, and their readers.

struct InstallLocationInfo {
    int32_t m_error = 0;
    int32_t m_warning = 0;
    std::string m_default;
    std::string m_dirname;
    int64_t m_requiredSpace = 0;
    bool m_replaceInstall = false;
    std::string m_gameDir;
    void Clear() { *this = InstallLocationInfo(); }
};

struct TomeInfo {
    std::string m_tomePath;
    std::string m_tomeDir;
    std::string m_tomeTorrent;
    int32_t m_error = 0;
    void Clear() { *this = TomeInfo(); }
};

struct EulaInfo {
    std::string m_url;
    bool m_eula = false;
    int32_t m_error = 0;
};

struct LanguageInfo {
    std::vector<std::string> m_default;
    std::vector<std::string> m_list;
    std::vector<std::string> m_language;
    int32_t m_error = 0;
    void Clear() { *this = LanguageInfo(); }
};

struct SystemRequirements {
    std::string m_os;
    std::string m_memory;
    std::string m_cpu;
};

class InstallForm : public Korvanta::Lock::RefCounted {
public:
    InstallLocationInfo m_location;
    TomeInfo m_tome;
    LanguageInfo m_language;
    EulaInfo m_eula;
    bool m_finalized = false;

    bool HasError() const;
    // The form's proposals as the answers: game folder, languages, EULA flag.
    void CopyDefaultsTo(LocalRequestInfo* answers) const;
};

bool ReadInstallLocation(const JsonValue& object, InstallLocationInfo* record);
bool ReadTomeInfo(const JsonValue& object, TomeInfo* record);
bool ReadEulaInfo(const JsonValue& object, EulaInfo* record);
bool ReadLanguageInfo(const JsonValue& object, LanguageInfo* record);
bool ReadSystemRequirements(const JsonValue& object, SystemRequirements* record);

// An absent member gives the default record and true; an object is read
// with the record's reader; a member of another type answers false.
bool GetJsonInstallLocation(const JsonValue& object, const char* key, InstallLocationInfo* record);
bool GetJsonTomeInfo(const JsonValue& object, const char* key, TomeInfo* record);
bool GetJsonEulaInfo(const JsonValue& object, const char* key, EulaInfo* record);
bool GetJsonLanguageInfo(const JsonValue& object, const char* key, LanguageInfo* record);

// A missing member empties the record and answers true.
bool GetJsonSystemRequirements(const JsonValue& object, const char* key, SystemRequirements* record);

bool ReadInstallForm(const JsonValue& object, InstallForm* form);
// The member object of that key; absent or not an object answers false.
bool GetJsonInstallForm(const JsonValue& object, const char* key, InstallForm* form);

// ---------------------------------------------------------------------------
// The progress records that install and background-download operations hand
// to listeners as counted references, and how a poll reply updates them.

class InstallProgressInfo : public Korvanta::Lock::RefCounted {
public:
    // Each member present with its type; an absent "system_requirements" empties them.
    void Parse(const ParsedData& reply);
    // Takes over a fresh record (its lists and texts are exchanged with it);
    // the error before becomes the previous error.
    void Assign(InstallProgressInfo& fresh);
    void CopyFrom(const InstallProgressInfo& other);
    // The fields whose change is worth an event; unordered doubles differ.
    bool Equals(const InstallProgressInfo& other) const;

    int32_t m_state = 0;
    int32_t m_error = 0;
    std::map<std::string, std::string> m_errorDetails;
    double m_progress = 0.0;
    double m_playableProgress = 0.0;
    int32_t m_timePlayable = 0;
    int32_t m_timeComplete = 0;
    int32_t m_downloadRate = 0;
    int64_t m_downloadRemaining = 0;
    std::string m_errorMessage;
    SystemRequirements m_systemRequirements;
    std::vector<double> m_thresholds;
    bool m_playable = false;
    bool m_updateApplied = false;
    int64_t m_size = 0;
    std::vector<int64_t> m_downloadTotal;
    std::vector<int64_t> m_downloadCurrent;
    std::vector<int64_t> m_updateTotal;
    std::vector<int64_t> m_updateCurrent;
    int32_t m_previousError = 0;
};

class BackfillProgressInfo : public Korvanta::Lock::RefCounted {
public:
    void Parse(const ParsedData& reply);
    // The error before becomes the previous error.
    void Assign(const BackfillProgressInfo& other);
    bool Equals(const BackfillProgressInfo& other) const;

    int32_t m_state = 0;
    int32_t m_error = 0;
    int32_t m_previousError = 0;
    double m_progress = 0.0;
    bool m_paused = false;
};

// ---------------------------------------------------------------------------
// The smaller records of the Agent protocol: a game session's reply fields,
// an entry of a game's operation list, the error event record, the register
// request's body and the client uids.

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

// ---------------------------------------------------------------------------
// Agent::ServerData, the Agent's state of one game as its replies give it,
// and Agent::GameData, the client's record of one game uid.

class ServerData : public Korvanta::Lock::RefCounted {
public:
    bool m_present = false;
    bool m_playable = false;
    bool m_fullyApplied = false;
    bool m_backgroundDownloadComplete = false;
    bool m_backgroundDownloadAvailable = false;
    bool m_everPlayable = false;
    bool m_needsRebase = false;
    int32_t m_updateMethod = 2;  // 2 not yet read, 0 "patch on demand", 1 anything else
    double m_updateProgress = 0.0;
    std::string m_installDir;
    std::string m_localVersion = "0.0.0.0";
    std::string m_currentVersion = "0.0.0.0";
    bool m_supportsMultibox = false;
    std::string m_selectedLocale;
    std::vector<std::string> m_displayLocales;
    std::vector<std::string> m_installedLocales;
    int64_t m_lastPlayed = 0;
    bool m_readMark = false;  // not compared

    // Every field but the read mark; a NaN progress is never equal.
    bool Equals(const ServerData& other) const;
};

// Every key optional; always true.
bool ReadServerData(const JsonValue& object, ServerData* record);

class GameData : public Korvanta::Lock::RefCounted {
public:
    explicit GameData(const std::string& uid);

    // The name of the game's policy entry: "game data <uid>".
    static std::string MakePolicyKey(const std::string& uid);

    // Each answers whether something changed.
    bool SetPresent(bool present);
    bool SetPlayable(bool playable);
    bool UpdateServerData(ServerData* next);
    void SetServerData(ServerData* next) { m_serverData = next; }

    const std::string m_policyKeyName;
    Scoped<ServerData> m_serverData;
    Scoped<LocalRequestInfo> m_localRequestInfo;
};

// ---------------------------------------------------------------------------
// Agent::ListenerRegistry, the ordered list of listeners and the fan-out of
// one call to each of them. The list has its own lock and every event walks
// a copy, so listeners may be added or removed from any thread, from inside
// an event too.

template <typename Listener>
class ListenerRegistry {
public:
    using Call = std::function<void(Listener*)>;

    ListenerRegistry() = default;
    virtual ~ListenerRegistry() = default;
    ListenerRegistry(const ListenerRegistry&) = delete;
    ListenerRegistry& operator=(const ListenerRegistry&) = delete;

    // Invokes a copy of the call once per registration, in list order. An
    // empty call throws std::bad_function_call once there is a listener.
    virtual void FireEvent(const Call& call) {
        std::vector<Listener*> listeners;
        {
            std::lock_guard<std::mutex> hold(m_listenersLock);
            listeners = m_listeners;
            m_firing.push_back(std::this_thread::get_id());
        }
        struct Done {
            ListenerRegistry* registry;
            ~Done() { registry->EndFiring(); }
        } done{this};
        Call copy = call;
        for (Listener* listener : listeners) copy(listener);
    }

    virtual void OnListenerAdded(Listener*) {}

    // No test for duplicates: a listener added twice is called twice.
    void AddListener(Listener* listener) {
        {
            std::lock_guard<std::mutex> hold(m_listenersLock);
            m_listeners.push_back(listener);
        }
        OnListenerAdded(listener);
    }

    // Takes out every registration of the listener. Waits for events that
    // other threads are firing, so the listener may be destroyed once this
    // returns; events fired by this very thread go on with their copy.
    void RemoveListener(Listener* listener) {
        std::unique_lock<std::mutex> hold(m_listenersLock);
        m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
        m_fired.wait(hold, [this] {
            auto self = std::this_thread::get_id();
            return std::all_of(m_firing.begin(), m_firing.end(), [self](auto id) { return id == self; });
        });
    }

    std::vector<Listener*> Listeners() const {
        std::lock_guard<std::mutex> hold(m_listenersLock);
        return m_listeners;
    }

protected:
    std::vector<Listener*> m_listeners;

private:
    void EndFiring() {
        {
            std::lock_guard<std::mutex> hold(m_listenersLock);
            auto it = std::find(m_firing.begin(), m_firing.end(), std::this_thread::get_id());
            if (it != m_firing.end())
                m_firing.erase(it);
        }
        m_fired.notify_all();
    }

    mutable std::mutex m_listenersLock;
    std::condition_variable m_fired;
    std::vector<std::thread::id> m_firing;
};

// ---------------------------------------------------------------------------
// What the embedding program implements to hear from the Agent client: the
// listener, whose every event does nothing by default, and the per-uid
// request handler that answers install forms and blob URLs.

class AgentListener {
public:
    virtual ~AgentListener() = default;

    virtual void OnError(const AgentErrorData&) {}
    virtual void OnErrorCleared(const std::string& /*uid*/, int32_t /*code*/) {}
    virtual void OnInstallFormAccepted(const std::string& /*uid*/) {}
    virtual void OnInstallProgress(const std::string& /*uid*/, const Scoped<InstallProgressInfo>&) {}
    virtual void OnOperationStatus(const std::string& /*uid*/, AgentOpType, OperationStatus) {}
    virtual void OnGameList(const std::vector<std::string>& /*uids*/) {}
    virtual void OnGameData(const std::string& /*uid*/, const Scoped<GameData>&) {}
    virtual void OnGameNotFound(const std::string& /*uid*/) {}
    virtual void OnVersion(const std::string& /*uid*/, const std::string& /*version*/) {}
    virtual void OnInstallStarted(const std::string& /*uid*/, bool /*newInstall*/) {}
    virtual void OnInstallComplete(const std::string& /*uid*/, bool /*newInstall*/) {}
    virtual void OnInstallFailed(const std::string& /*uid*/, bool /*newInstall*/) {}
    virtual void OnInstallStateExited(const std::string& /*uid*/) {}
    virtual void OnBackfillStarted(const std::string& /*uid*/) {}
    virtual void OnBackfillComplete(const std::string& /*uid*/) {}
    virtual void OnGamePlayable(const std::string& /*uid*/) {}
    virtual void OnClientInstallComplete(const std::string& /*uid*/, const std::string& /*version*/) {}
    virtual void OnBackfillProgress(const std::string& /*uid*/, const Scoped<BackfillProgressInfo>&) {}
};

// No implementation exists in this system; the manager keeps at most one per uid.
class LocalRequestHandler {
public:
    virtual ~LocalRequestHandler() = default;

    virtual std::string GetUid() = 0;
    virtual std::string GetBlobUrl() = 0;
    virtual void OnRegistered() = 0;
    virtual void OnInstallFormReceived(const Scoped<InstallForm>& form) = 0;
    virtual void OnBlobUrlRequired(const std::string& uid) = 0;
    virtual void OnInstallFormAccepted() = 0;
};

// ---------------------------------------------------------------------------
// Agent::AgentManager, the command interface of the Agent client: every
// command names a game by uid, returns at once and answers only through
// listener events.

class GameResource;

class AgentManager : public ListenerRegistry<AgentListener> {
public:
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual void RefreshGameList() = 0;
    virtual void InstallGame(const std::string& uid, bool stopAll) = 0;
    virtual void CancelInstall(const std::string& uid) = 0;
    virtual void StopInstall(const std::string& uid) = 0;
    virtual void LaunchGame(const std::string& uid) = 0;
    virtual void LaunchGameWithArguments(const std::string& uid,
                                         const std::vector<std::string>& arguments) = 0;
    virtual void SetBackgroundDownload(const std::string& uid, bool enabled) = 0;
    virtual void CancelBackfill(const std::string& uid) = 0;
    virtual void StopBackfill(const std::string& uid) = 0;
    virtual void CheckVersion(const std::string& uid) = 0;
    virtual void UninstallGame(const std::string& uid) = 0;
    virtual void CreateShortcut(const std::string& uid, const std::string& title) = 0;
    virtual void StopOperations(const std::string& uid) = 0;
    virtual void SetGameOptions(const std::string& uid, const ParsedData& options) = 0;
    virtual void SetLocalRequestInfo(const std::string& uid, const Scoped<LocalRequestInfo>& info) = 0;
    virtual void SetRegisterInstructionsUrl(const std::string& uid, const std::string& url) = 0;
    virtual void SetRegisterData(const std::string& uid, const std::string& data) = 0;
    virtual void SetInstallBlobUrl(const std::string& uid, const std::string& url) = 0;
    virtual bool RegisterRequestHandler(LocalRequestHandler* handler) = 0;
    virtual void UnregisterRequestHandler(LocalRequestHandler* handler) = 0;
    virtual void InstallGameFromBlob(const std::string& uid, const std::string& blobUrl) = 0;
    // Created when absent.
    virtual Scoped<GameResource> GetGameResource(const std::string& uid) = 0;
    // Null when absent.
    virtual Scoped<GameResource> FindGameResource(const std::string& uid) = 0;
};

// Codes of the error of uid "agent" raised when the Agent cannot be started
// or reached: its application is missing, or it is there.
constexpr int32_t kAgentMissingError = 1;
constexpr int32_t kAgentUnreachableError = 2;

// ---------------------------------------------------------------------------
// The connection to one local Agent: it makes sure the Agent runs, keeps its
// port, token, process id and application path, and addresses each request
// to it over the transports the mode names.

enum TransportMode : int32_t {
    kTransportHttp = 0,
    kTransportPipe = 1,
    kTransportHttpThenPipe = 2,
    kTransportPipeThenHttp = 3,
};

class AgentLauncher;
struct AgentRequest;

class AgentServer : public Korvanta::Lock::RefCounted {
public:
    AgentServer(const std::string& searchPath, const std::string& locale, const std::string& branchName,
                int32_t transportMode);

    // May throw AgentLaunchException.
    void Connect();
    void Reconnect();
    void FillRequest(AgentRequest& request);
    void ToggleTransport();
    void Shutdown();

    AgentLauncher& Launcher() { return *m_launcher; }
    int32_t GetTransportMode() const;
    uint16_t GetPort() const;
    int32_t GetAgentProcessId() const;
    bool IsConnected() const;

private:
    ~AgentServer() override;

    std::unique_ptr<AgentLauncher> m_launcher;
    std::string m_token;
    std::string m_agentPath;
    uint16_t m_port = 0;
    int32_t m_agentProcessId = -1;
    bool m_connected = false;
    int32_t m_transportMode;
    mutable std::recursive_mutex m_mutex;
};

// ---------------------------------------------------------------------------
// The Agent client as the embedding program makes and asks it.

// The client over the connection (its "Policy Handler Thread" starts with
// Start); a null connection is replaced by the default one: the main
// bundle's path, "enUS", the beta branch, the named pipe first.
std::unique_ptr<AgentManager> MakeAgentManager(const Scoped<AgentServer>& server);

// Whether the client has (or, made by this call, now has) the game's resource.
bool HasGameResource(AgentManager& manager, const std::string& uid);
// The state of the game's operation of the type, found under the resource's
// lock; false, with state untouched, when the game or the operation is missing.
bool GetOperationState(AgentManager& manager, const std::string& uid, AgentOpType type, int32_t* state);

}  // namespace Agent
