// Bounded and whole-or-nothing copies of query texts.
#include "core/sys/SysText.h"

#include <cstring>

#include "platform/MachineFacts.h"

namespace Korvanta::Sys::Detail {

void CopyTerminated(char* buffer, size_t size, const char* text) {
    if (buffer == nullptr || size == 0) {
        return;
    }
    size_t length = 0;
    if (text != nullptr) {
        length = strnlen(text, size - 1);
        std::memcpy(buffer, text, length);
    }
    buffer[length] = '\0';
}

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
