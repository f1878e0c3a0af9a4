// Small facts about processes: this one's id and rights, and another's
// start time, existence and command name.
#include "core/process/Process.h"
#include "core/string/Copy.h"
#include "platform/Elevation.h"
#include "platform/ProcessTable.h"

#include <unistd.h>

namespace Korvanta::Process {

// Each answer is asked of the system anew and nothing is kept between calls, so a process that
// Exists has just found may be gone when GetName or GetStartTime asks about it.
int32_t GetId() {
    return getpid();
}

bool IsRoot() {
    return Platform::IsAdministrator();
}

Time::Timestamp GetStartTime(int32_t processId) {
    Platform::ProcessFacts facts;
    // A start time of zero or below counts as unknown and is not converted.
    if (!Platform::ReadProcessFacts(processId, &facts) || facts.m_startUnixSeconds <= 0)
        return 0;
    return Time::FromUnixTime64(facts.m_startUnixSeconds);
}

bool Exists(int32_t processId) {
    Platform::ProcessFacts facts;
    return Platform::ReadProcessFacts(processId, &facts);
}

bool GetName(int32_t processId, char* buffer, size_t size) {
    Platform::ProcessFacts facts;
    if (!Platform::ReadProcessFacts(processId, &facts))
        return false;
    // Without room for a name, the answer still tells whether the process was found.
    if (buffer && size > 0)
        String::Copy(buffer, facts.m_name.c_str(), size);
    return true;
}

}  // namespace Korvanta::Process
