// The process-wide parts of the fatal-error state that several of its files
// share; not for use outside core/crash.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/crash/FatalError.h"

namespace Korvanta::Debug::Internal {

// A busy flag claimed by compare-and-swap from 0 to 1 and given back on
// every path out of the scope; a second claimant meanwhile gets nothing.
class BusyClaim {
public:
    explicit BusyClaim(std::atomic<int32_t>& flag) : m_flag(flag) {
        int32_t free = 0;
        m_claimed = m_flag.compare_exchange_strong(free, 1, std::memory_order_acq_rel);
    }
    ~BusyClaim() {
        if (m_claimed) {
            m_flag.store(0, std::memory_order_release);
        }
    }
    BusyClaim(const BusyClaim&) = delete;
    BusyClaim& operator=(const BusyClaim&) = delete;
    bool Claimed() const { return m_claimed; }

private:
    std::atomic<int32_t>& m_flag;
    bool m_claimed;
};

// The "Errors" folder in the bundle's folder, made private to the user when
// missing; the bundle's folder itself when it cannot be made or what stands
// there is not a folder of its own (a link, say). "" for an empty bundle folder.
void ChooseErrorsFolder(const char* bundleFolder, char* folder, size_t size);

CrashReporterConfiguration& MutableConfiguration();
ReportHeaderCallback HeaderCallback();
void SetLastReportPath(const char* path);

}  // namespace Korvanta::Debug::Internal
