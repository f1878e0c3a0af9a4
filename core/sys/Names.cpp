// The computer's name and the host name, with their "<unknown>" fallback.
#include "core/sys/Names.h"

#include <string>

#include "core/string/Copy.h"
#include "core/sys/SysText.h"
#include "platform/MachineFacts.h"

namespace Korvanta::Sys {

char* GetMachineName(char* buffer, size_t size) {
    std::string name;
    if (!Platform::ComputerName(&name) || name.empty()) {
        name = kUnknownName;
    }
    String::Copy(buffer, size, name.c_str());
    return buffer;
}

void GetHostName(char buffer[kHostNameSize]) {
    std::string name;
    if (!Platform::HostName(&name)) {
        name = kUnknownName;
    }
    String::Copy(buffer, kHostNameSize, name.c_str());
}

}  // namespace Korvanta::Sys
