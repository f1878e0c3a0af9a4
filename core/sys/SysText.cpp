// Whole-or-nothing copies of query texts.
#include "core/sys/SysText.h"

#include <cstring>

#include "platform/MachineFacts.h"

namespace Korvanta::Sys::Detail {

void CopyQueryText(const char* name, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) {
        return;
    }
    std::string text;
    // Like the hardware query itself: a text that does not fit is no answer.
    if (!Platform::QueryMachineText(name, &text) || text.size() >= size) {
        std::memset(buffer, 0, size);
        return;
    }
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
}

}  // namespace Korvanta::Sys::Detail
