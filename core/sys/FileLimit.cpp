// Raising the open-file soft limit.
#include "core/sys/FileLimit.h"

#include <sys/resource.h>

#include <algorithm>

namespace Korvanta::Process {

uint64_t ChooseFileSoftLimit(uint64_t soft, uint64_t hard) {
    // An unlimited hard limit is far above the ceiling too.
    uint64_t wanted = std::min(hard, kFileLimitCeiling);
    // Raising must not take away descriptors the process may already use.
    return std::max(wanted, soft);
}

bool RaiseFileLimit() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return false;
    }
    uint64_t soft = limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : limit.rlim_cur;
    uint64_t hard = limit.rlim_max == RLIM_INFINITY ? UINT64_MAX : limit.rlim_max;
    uint64_t chosen = ChooseFileSoftLimit(soft, hard);
    if (chosen == soft) {
        return true;
    }
    limit.rlim_cur = static_cast<rlim_t>(chosen);
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace Korvanta::Process
