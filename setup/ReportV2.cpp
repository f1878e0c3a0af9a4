// The statistics items and their flush: at most one pending item per name,
// ordered by the time of its last update, all sent with every report.
#include "setup/ReportV2.h"

#include <algorithm>

#include "core/string/Printf.h"
#include "setup/ReporterState.h"

namespace Bootstrapper::ReportV2 {
namespace {

using Tracker::ReporterState;
using Tracker::State;

// Turns named values and one-off messages into the statistics text of tracker announces. The Add
// functions wrap a value in a TrackerData item and hand it to Replace; the sending functions all
// go through SendWithAddition, which renders the pending list plus an optional addition into a
// started and a stopped URL. The list lives in the shared ReporterState and is touched only under
// that state's lock; functions ending in Locked expect the caller to hold it.
constexpr size_t kItemTextSize = 256;

// A value may not end the stats parameter or read differently once decoded.
std::string EscapeQueryText(const std::string& text) {
    std::string out;
    for (char c : text) {
        // '&' would begin a new parameter, '#' a fragment and '%' an escape, and '+' can decode to
        // a space. The ',' and '=' that separate items pass through, so a whole "name=value" text
        // can be escaped at once.
        if (c == '&' || c == '#' || c == '%' || c == '+') {
            out += Tracker::UrlEscape(&c, 1);
        } else {
            out += c;
        }
    }
    return out;
}

void Replace(std::unique_ptr<LogData> item) {
    ReporterState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    auto& pending = state.pending;
    // Erasing before appending keeps names unique and puts the newest last: with err, sta pending,
    // a new err leaves sta, err. The lambda reads item, so the move has to come after it.
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [&item](const std::unique_ptr<LogData>& old) {
                                     return old->getName() == item->getName();
                                 }),
                  pending.end());
    pending.push_back(std::move(item));
}

// One announce pair of the pending items and an addition of the caller's.
void SendWithAddition(const std::string& addition) {
    std::shared_ptr<Tracker::AnnounceSender> sender;
    std::string started, stopped;
    {
        ReporterState& state = State();
        std::lock_guard<std::mutex> hold(state.lock);
        if (state.disabled || state.announceUrl.empty() || !state.sender) {
            return;
        }
        const std::string stats = Tracker::BuildStatsQueryLocked(state) + EscapeQueryText(addition);
        // The shared_ptr copy keeps the sender alive after the lock is released, since SendPair
        // has to run without it.
        sender = state.sender;
        started = Tracker::BuildAnnounceUrlLocked(state, stats, true);
        stopped = Tracker::BuildAnnounceUrlLocked(state, stats, false);
    }
    Tracker::SendPair(sender, started, stopped);
}

}  // namespace

template <>
std::string TrackerData<int32_t>::toString() const {
    char text[kItemTextSize];
    Korvanta::String::SNPrintf(text, sizeof text, "%s=%d", getName().c_str(), m_value);
    return text;
}

template <>
std::string TrackerData<int64_t>::toString() const {
    char text[kItemTextSize];
    // The cast matches %lld also where int64_t is plain long.
    Korvanta::String::SNPrintf(text, sizeof text, "%s=%lld", getName().c_str(),
                               static_cast<long long>(m_value));
    return text;
}

template <>
std::string TrackerData<std::string>::toString() const {
    char text[kItemTextSize];
    Korvanta::String::SNPrintf(text, sizeof text, "%s=%s", getName().c_str(), m_value.c_str());
    return text;
}

void Initialize(const char* app, const char* ver, const char* lang) {
    Tracker::SetApp(app);
    Tracker::SetVersion(ver);
    Tracker::SetLanguage(lang);
    Tracker::SetInitialized();
}

void AddStringItem(const char* name, const char* value) {
    Replace(std::make_unique<TrackerData<std::string>>(name, value ? value : ""));
}

void AddIntItem(const char* name, int32_t value) {
    Replace(std::make_unique<TrackerData<int32_t>>(name, value));
}

void AddInt64Item(const char* name, int64_t value) {
    Replace(std::make_unique<TrackerData<int64_t>>(name, value));
}

}  // namespace Bootstrapper::ReportV2

namespace Bootstrapper::Tracker {

// With app a, ver 12, lang enUS and one pending item sta=ok the result is
// "&stats=app=a,ver=12,lang=enUS,sta=ok". Rendering leaves the items in place, so the next query
// repeats them.
std::string BuildStatsQueryLocked(ReporterState& state) {
    std::string query = "&stats=app=" + ReportV2::EscapeQueryText(state.app);
    query += ",ver=" + ReportV2::EscapeQueryText(state.ver);
    query += ",lang=" + ReportV2::EscapeQueryText(state.lang);
    for (const auto& item : state.pending) {
        query += ',';
        query += ReportV2::EscapeQueryText(item->toString());
    }
    return query;
}

}  // namespace Bootstrapper::Tracker

namespace Bootstrapper::ReportV2 {

std::string BuildStatsQuery() {
    std::lock_guard<std::mutex> hold(State().lock);
    return Tracker::BuildStatsQueryLocked(State());
}

void Flush() {
    // Items added before Initialize stay pending and wait for a later flush.
    if (Tracker::IsInitialized()) {
        SendWithAddition("");
    }
}

void SendMessage(const char* text) {
    // The leading comma joins the text to the last item. The addition goes out with this one pair
    // and is not stored in pending.
    char addition[Korvanta::String::kPrintf1024Size];
    Korvanta::String::SPrintf1024(addition, ",msg=%s", text ? text : "");
    SendWithAddition(addition);
}

void SendStageStatus(const char* stage, int32_t status) {
    char addition[Korvanta::String::kPrintf1024Size];
    Korvanta::String::SPrintf1024(addition, ",stg=%s,sta=%d", stage ? stage : "", status);
    SendWithAddition(addition);
}

void SendStageStatusError(int32_t stage, int32_t status, int32_t error) {
    char addition[Korvanta::String::kPrintf1024Size];
    // An error of 0 means none and leaves the field out: stage 3, status 2 gives ",stg=3,sta=2",
    // and with error 7 ",stg=3,sta=2,err=7".
    if (error != 0) {
        Korvanta::String::SPrintf1024(addition, ",stg=%d,sta=%d,err=%d", stage, status, error);
    } else {
        Korvanta::String::SPrintf1024(addition, ",stg=%d,sta=%d", stage, status);
    }
    SendWithAddition(addition);
}

}  // namespace Bootstrapper::ReportV2
