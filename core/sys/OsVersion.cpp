// The OS version record, from the system's version numbers and its version
// description texts.
#include "core/sys/OsVersion.h"

#include <cstring>
#include <string>

#include "core/string/Copy.h"
#include "core/sys/SysText.h"
#include "platform/MachineFacts.h"

namespace Korvanta::Sys {
namespace {

// Fills the record from one query for the three numbers and one for each text. The queries are
// independent: a failed one leaves its own part empty and the others still run.
void CopyVersionText(const char* property, char* buffer, size_t size) {
    std::string text;
    if (!Platform::SystemVersionText(property, &text)) {
        // Drops whatever a failed query may have left in the string.
        text.clear();
    }
    String::Copy(buffer, size, text.c_str());
}

}  // namespace

void GetOsVersion(OsVersion* version) {
    if (version == nullptr) {
        return;
    }
    // Must precede the queries, as it wipes the whole record, reserved fields included.
    std::memset(version, 0, sizeof *version);
    bool answered = Platform::SystemVersionNumbers(&version->m_major, &version->m_minor, &version->m_patch);
    version->m_versionQueryAnswered = answered ? 1 : 0;
    CopyVersionText("ProductBuildVersion", version->m_buildVersion, sizeof version->m_buildVersion);
    CopyVersionText("ProductName", version->m_productName, sizeof version->m_productName);
}

}  // namespace Korvanta::Sys
