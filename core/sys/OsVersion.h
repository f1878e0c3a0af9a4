// Korvanta::Sys operating-system version: the version numbers, the build
// and product name texts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korvanta::Sys {

constexpr size_t kOsBuildVersionSize = 32;
constexpr size_t kOsProductNameSize = 128;

struct OsVersion {
    int32_t m_major;  // 0 when the system does not tell
    int32_t m_minor;
    int32_t m_patch;
    int32_t m_reserved[2];  // always 0
    char m_buildVersion[kOsBuildVersionSize];  // empty when not known
    char m_productName[kOsProductNameSize];    // empty when not known
    uint8_t m_versionQueryAnswered;            // 1 when the system answered the version query
};

// Fills the record; nothing for a null record.
void GetOsVersion(OsVersion* version);

}  // namespace Korvanta::Sys
