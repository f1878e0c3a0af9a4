// Reading, taking over and comparing the install and background-download
// progress that the Agent reports in its poll replies.
#include "agent/Agent.h"

#include <utility>


namespace Agent {
namespace {

// NaN never equals itself: an unordered pair counts as a change.
bool SameDouble(double a, double b) {
    // The comparison is exact, with no tolerance: 0.5 and 0.5001 count as a change.
    return a == b;
}

}  // namespace

// A member that is absent or of another type leaves its field as it was, "system_requirements"
// excepted. Parsing into a used record would therefore mix two replies, while a new record falls
// back to its defaults, such as a progress of 0.0. The previous error isn't read from the reply;
// Assign and CopyFrom keep it.
void InstallProgressInfo::Parse(const ParsedData& reply) {
    const JsonValue& object = reply.m_object;
    GetJsonInt(object, "state", &m_state);
    GetJsonInt(object, "error", &m_error);
    GetJsonStringMap(object, "error_details", &m_errorDetails);
    GetJsonDouble(object, "progress", &m_progress);
    GetJsonDouble(object, "playable_progress", &m_playableProgress);
    GetJsonInt(object, "time_playable", &m_timePlayable);
    GetJsonInt(object, "time_complete", &m_timeComplete);
    GetJsonInt(object, "download_rate", &m_downloadRate);
    GetJsonInt64(object, "download_remaining", &m_downloadRemaining);
    GetJsonString(object, "error_message", &m_errorMessage);
    GetJsonSystemRequirements(object, "system_requirements", &m_systemRequirements);
    GetJsonDoubleArray(object, "thresholds", &m_thresholds);
    GetJsonBool(object, "playable", &m_playable);
    GetJsonBool(object, "update_applied", &m_updateApplied);
    GetJsonInt64(object, "size", &m_size);
    GetJsonInt64Array(object, "download_total", &m_downloadTotal);
    GetJsonInt64Array(object, "download_current", &m_downloadCurrent);
    GetJsonInt64Array(object, "update_total", &m_updateTotal);
    GetJsonInt64Array(object, "update_current", &m_updateCurrent);
}

// Numbers and flags are copied, but maps, lists and texts are swapped, which saves copying them.
// Afterwards the fresh record holds this record's old lists and texts, so it must not be read as
// the new reply any more.
void InstallProgressInfo::Assign(InstallProgressInfo& fresh) {
    // This has to come before m_error is overwritten. With an error of 5 here and 0 in the fresh
    // record, the result is previous error 5 and error 0; if the same 5 arrives again, both are 5.
    m_previousError = m_error;
    m_state = fresh.m_state;
    m_error = fresh.m_error;
    m_errorDetails.swap(fresh.m_errorDetails);
    m_progress = fresh.m_progress;
    m_playableProgress = fresh.m_playableProgress;
    m_timePlayable = fresh.m_timePlayable;
    m_timeComplete = fresh.m_timeComplete;
    m_downloadRate = fresh.m_downloadRate;
    m_downloadRemaining = fresh.m_downloadRemaining;
    m_errorMessage.swap(fresh.m_errorMessage);
    std::swap(m_systemRequirements, fresh.m_systemRequirements);
    m_thresholds.swap(fresh.m_thresholds);
    m_playable = fresh.m_playable;
    m_updateApplied = fresh.m_updateApplied;
    m_size = fresh.m_size;
    m_downloadTotal.swap(fresh.m_downloadTotal);
    m_downloadCurrent.swap(fresh.m_downloadCurrent);
    m_updateTotal.swap(fresh.m_updateTotal);
    m_updateCurrent.swap(fresh.m_updateCurrent);
}

// Unlike Assign, this leaves the source unchanged, at the price of copying each list and text. The
// source's own previous error isn't taken over.
void InstallProgressInfo::CopyFrom(const InstallProgressInfo& other) {
    // Kept aside because m_error is overwritten below; it becomes the previous error at the end.
    int32_t error = m_error;
    m_state = other.m_state;
    m_error = other.m_error;
    m_errorDetails = other.m_errorDetails;
    m_progress = other.m_progress;
    m_playableProgress = other.m_playableProgress;
    m_timePlayable = other.m_timePlayable;
    m_timeComplete = other.m_timeComplete;
    m_downloadRate = other.m_downloadRate;
    m_downloadRemaining = other.m_downloadRemaining;
    m_errorMessage = other.m_errorMessage;
    m_systemRequirements = other.m_systemRequirements;
    m_thresholds = other.m_thresholds;
    m_playable = other.m_playable;
    m_updateApplied = other.m_updateApplied;
    m_size = other.m_size;
    m_downloadTotal = other.m_downloadTotal;
    m_downloadCurrent = other.m_downloadCurrent;
    m_updateTotal = other.m_updateTotal;
    m_updateCurrent = other.m_updateCurrent;
    m_previousError = error;
}

// Lists, texts, error details, system requirements and the previous error are left out, so a reply
// in which only "download_current" moved counts as equal. To detect a change, compare before
// Assign or CopyFrom, since both copy every field tested here.
bool InstallProgressInfo::Equals(const InstallProgressInfo& other) const {
    return m_state == other.m_state && m_error == other.m_error && SameDouble(m_progress, other.m_progress) &&
           SameDouble(m_playableProgress, other.m_playableProgress) &&
           m_timePlayable == other.m_timePlayable && m_timeComplete == other.m_timeComplete &&
           m_downloadRate == other.m_downloadRate && m_downloadRemaining == other.m_downloadRemaining &&
           m_playable == other.m_playable && m_updateApplied == other.m_updateApplied &&
           m_size == other.m_size;
}

// As with the install record, an absent member keeps the field's earlier value, so a new record is
// needed for each reply.
void BackfillProgressInfo::Parse(const ParsedData& reply) {
    GetJsonInt(reply.m_object, "state", &m_state);
    GetJsonInt(reply.m_object, "error", &m_error);
    GetJsonDouble(reply.m_object, "progress", &m_progress);
    GetJsonBool(reply.m_object, "paused", &m_paused);
}

// There are no lists or texts to exchange here, so the source stays untouched and can be const.
void BackfillProgressInfo::Assign(const BackfillProgressInfo& other) {
    // Saved first, because the next lines replace m_error.
    m_previousError = m_error;
    m_state = other.m_state;
    m_error = other.m_error;
    m_progress = other.m_progress;
    m_paused = other.m_paused;
}

// Every field that Parse reads is compared; only the previous error is left out.
bool BackfillProgressInfo::Equals(const BackfillProgressInfo& other) const {
    return m_state == other.m_state && m_error == other.m_error && SameDouble(m_progress, other.m_progress) &&
           m_paused == other.m_paused;
}

}  // namespace Agent
