// The reporter's state and the announce requests: endpoint choice by
// language, escaping, peer id and key, the two URLs of a pair, and their
// hand-over to the installed sender.
#include "setup/Tracker.h"

#include "core/string/Compare.h"
#include "core/sys/MachineId.h"
#include "setup/ReporterState.h"
#include "setup/SetupTesting.h"

namespace Bootstrapper::Tracker {
namespace {

// Keeps one mutex-guarded reporter state and turns it into announce requests. The setters fill the
// state; SetLanguage also picks the announce URL from the endpoints, so SetEndpoints has to come
// before it. AnnouncePair builds both URLs under the lock and sends them after releasing it.
// Functions ending in "Locked" expect the caller to hold the lock and call only each other or
// lock-free helpers, since the mutex is not recursive and a public getter called from them would
// lock it twice.
constexpr size_t kValueSize = 1024;

// Null becomes an empty string, and longer text is cut to 1023 bytes.
std::string Bounded(const char* value) {
    std::string text = value ? value : "";
    if (text.size() > kValueSize - 1) {
        text.resize(kValueSize - 1);
    }
    return text;
}

bool OneOf(const char* lang, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (Korvanta::String::EqualNoCase(lang, name)) {
            return true;
        }
    }
    return false;
}

// The result points into the endpoints passed in, so use it only while they cannot change, here
// under the state's lock. Null means that the language has no region.
const std::string* EndpointOf(const Endpoints& endpoints, const char* lang) {
    if (OneOf(lang, {"enUS", "esMX", "ptBR"})) {
        return &endpoints.us;
    }
    if (OneOf(lang, {"deDE", "enGB", "esES", "frFR", "ruRU", "ptPT"})) {
        return &endpoints.eu;
    }
    if (OneOf(lang, {"koKR"})) {
        return &endpoints.kr;
    }
    if (OneOf(lang, {"zhCN"})) {
        return &endpoints.cn;
    }
    if (OneOf(lang, {"zhTW"})) {
        return &endpoints.tw;
    }
    return nullptr;
}

// Uses the low four bits only, so callers can pass a whole byte for its second digit: 0xAB gives
// 'A' after the shift by four and 'B' without it.
char HexDigit(unsigned value) {
    return "0123456789ABCDEF"[value & 0xF];
}

// The upper bound b is excluded: 5 and 8 give 5, 6 or 7. An empty or reversed range gives a and
// draws no random number.
int32_t RandomInRangeLocked(ReporterState& state, int32_t a, int32_t b) {
    if (b <= a) {
        return a;
    }
    // Subtracts as unsigned, because a span such as that from INT32_MIN to INT32_MAX would
    // overflow a signed 32-bit integer.
    const uint32_t span = static_cast<uint32_t>(b) - static_cast<uint32_t>(a);
    return static_cast<int32_t>(static_cast<uint32_t>(a) + state.random() % span);
}

// An empty string marks an id not made yet; once filled, it stays the same until ResetForTesting
// clears it.
const std::string& PeerIdLocked(ReporterState& state) {
    if (state.peerId.empty()) {
        Korvanta::Sys::MachineId id{};
        if (Korvanta::Sys::GetMachineId(id)) {
            for (int i = 0; i < 10; ++i) {
                state.peerId += HexDigit(id[i] >> 4);
                state.peerId += HexDigit(id[i]);
            }
        } else {
            for (int i = 0; i < 20; ++i) {
                // Without a machine identifier the id is twenty random bytes from 33 to 254. Many
                // of these are not plain URL characters, which is why the id is escaped when the
                // URL is built.
                state.peerId += static_cast<char>(33 + RandomInRangeLocked(state, 0, 222));
            }
        }
    }
    return state.peerId;
}

const std::string& KeyLocked(ReporterState& state) {
    if (state.key.empty()) {
        for (int i = 0; i < 8; ++i) {
            state.key += static_cast<char>('0' + RandomInRangeLocked(state, 0, 9));
        }
    }
    return state.key;
}

}  // namespace

// A function-local static is constructed on first use, and the language makes that safe across
// threads. Callers must take the state's lock themselves.
ReporterState& State() {
    static ReporterState state;
    return state;
}

Endpoints DefaultEndpoints() {
    return {"http://us.tracker.korvanta.com:3724/announce", "http://eu.tracker.korvanta.com:3724/announce",
            "http://kr.tracker.korvanta.com:3724/announce", "http://cn.tracker.korvanta.com:3724/announce",
            "http://tw.tracker.korvanta.com:3724/announce"};
}

// Leaves an announce URL that is already chosen as it is; the new endpoints count at the next
// SetLanguage that finds the URL empty.
void SetEndpoints(const Endpoints& endpoints) {
    std::lock_guard<std::mutex> hold(State().lock);
    State().endpoints = endpoints;
}

// Hands the previous sender back to the caller, so it is not destroyed here while the lock is
// held. Passing null stops further announces.
std::shared_ptr<AnnounceSender> SetSender(std::shared_ptr<AnnounceSender> sender) {
    std::lock_guard<std::mutex> hold(State().lock);
    std::swap(State().sender, sender);
    return sender;
}

void SetLanguage(const char* lang) {
    ReporterState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    state.lang = Bounded(lang);
    // A URL already set, by hand or by an earlier language, wins over the new language.
    // SetAnnounceUrl with null or "" empties it, so that the next call picks again.
    if (state.announceUrl.empty()) {
        const std::string* endpoint = EndpointOf(state.endpoints, state.lang.c_str());
        state.announceUrl = endpoint ? *endpoint : "";
    }
}

void SetAnnounceUrl(const char* url) {
    std::lock_guard<std::mutex> hold(State().lock);
    State().announceUrl = Bounded(url);
}

std::string GetAnnounceUrl() {
    std::lock_guard<std::mutex> hold(State().lock);
    return State().announceUrl;
}

void SetApp(const char* value) {
    std::lock_guard<std::mutex> hold(State().lock);
    State().app = Bounded(value);
}

void SetVersion(const char* value) {
    std::lock_guard<std::mutex> hold(State().lock);
    State().ver = Bounded(value);
}

std::string GetApp() {
    std::lock_guard<std::mutex> hold(State().lock);
    return State().app;
}

std::string GetVersion() {
    std::lock_guard<std::mutex> hold(State().lock);
    return State().ver;
}

std::string GetLanguage() {
    std::lock_guard<std::mutex> hold(State().lock);
    return State().lang;
}

// Checked at the start of AnnouncePair, so a pair already being sent still goes out.
void Disable() {
    std::lock_guard<std::mutex> hold(State().lock);
    State().disabled = true;
}

bool IsDisabled() {
    std::lock_guard<std::mutex> hold(State().lock);
    return State().disabled;
}

bool IsInitialized() {
    std::lock_guard<std::mutex> hold(State().lock);
    return State().initialized;
}

void SetInitialized() {
    std::lock_guard<std::mutex> hold(State().lock);
    State().initialized = true;
}

void ClearPendingItems() {
    std::lock_guard<std::mutex> hold(State().lock);
    State().pending.clear();
}

// Keeps the sender, URL, key and peer id, so AnnouncePair still works afterwards.
void Shutdown() {
    std::lock_guard<std::mutex> hold(State().lock);
    State().pending.clear();
    State().initialized = false;
}

std::string UrlEscape(const void* bytes, size_t length) {
    std::string out;
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = p[i];
        // The range from '-' to '9' also takes in '.' and '/', so these stay as they are, while a
        // space becomes "%20".
        if ((c >= '-' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HexDigit(c >> 4);
            out += HexDigit(c);
        }
    }
    return out;
}

std::string GetPeerId() {
    std::lock_guard<std::mutex> hold(State().lock);
    return PeerIdLocked(State());
}

std::string GetKey() {
    std::lock_guard<std::mutex> hold(State().lock);
    return KeyLocked(State());
}

int32_t RandomInRange(int32_t a, int32_t b) {
    std::lock_guard<std::mutex> hold(State().lock);
    return RandomInRangeLocked(State(), a, b);
}

// The announce URL and the statistics go in unescaped, so the statistics must bring their own
// leading '&' and be escaped already. With started false they are ignored.
std::string BuildAnnounceUrlLocked(ReporterState& state, const std::string& stats, bool started) {
    std::string url = state.announceUrl;
    url += "?info_hash=";
    // The size less one leaves out the terminating null, which would otherwise be sent as "%00".
    url += UrlEscape(kInfoHash, sizeof kInfoHash - 1);
    url += "&peer_id=";
    const std::string& peerId = PeerIdLocked(state);
    url += UrlEscape(peerId.data(), peerId.size());
    url += "&key=";
    const std::string& key = KeyLocked(state);
    url += UrlEscape(key.data(), key.size());
    url += "&port=";
    url += std::to_string(kAnnouncePort);
    url += "&uploaded=0";
    if (started) {
        url += "&downloaded=0&left=1&event=started";
        url += stats;
    } else {
        url += "&downloaded=1&left=0&event=stopped";
    }
    return url;
}

std::string BuildAnnounceUrl(const std::string& stats, bool started) {
    std::lock_guard<std::mutex> hold(State().lock);
    return BuildAnnounceUrlLocked(State(), stats, started);
}

void SendPair(const std::shared_ptr<AnnounceSender>& sender, const std::string& startedUrl,
              const std::string& stoppedUrl) {
    if (!sender) {
        return;
    }
    sender->send(startedUrl, kAnnounceTimeoutMs);
    sender->send(stoppedUrl, kAnnounceTimeoutMs);
}

void AnnouncePair(const std::string& stats) {
    std::shared_ptr<AnnounceSender> sender;
    std::string started, stopped;
    {
        ReporterState& state = State();
        std::lock_guard<std::mutex> hold(state.lock);
        if (state.disabled || state.announceUrl.empty() || !state.sender) {
            return;
        }
        // The copied pointer keeps the sender alive even if SetSender replaces it during the
        // sending.
        sender = state.sender;
        started = BuildAnnounceUrlLocked(state, stats, true);
        stopped = BuildAnnounceUrlLocked(state, stats, false);
    }
    // Sent without the lock, so a slow request does not block the other functions that need the
    // state.
    SendPair(sender, started, stopped);
}

void ResetForTesting(uint32_t seed) {
    ReporterState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    state.app.clear();
    state.ver.clear();
    state.lang.clear();
    state.announceUrl.clear();
    state.disabled = false;
    state.initialized = false;
    state.endpoints = Endpoints{};
    state.peerId.clear();
    state.key.clear();
    // A fixed seed makes the key and other random values repeatable.
    state.random.seed(seed);
    state.pending.clear();
    state.sender.reset();
}

}  // namespace Bootstrapper::Tracker
