// UTF-16 copies of UTF-8 texts.
#include "core/string/WideBuffer.h"

#include <cstdint>

#include "core/memory/Memory.h"
#include "core/string/Copy.h"
#include "core/string/Utf8.h"

namespace Korvanta::String {

WideBuffer::WideBuffer(const char* utf8) : m_capacity(Length(utf8) + 1), m_units(m_inline) {
    if (m_capacity > kInlineUnits) {
        size_t bytes = 0;
        void* block = nullptr;
        if (Memory::CheckedMul(m_capacity, sizeof(char16_t), &bytes)) {
            block = Memory::Allocate(bytes, 0, __FILE__, __LINE__, "WideBuffer");
        }
        if (!block) {
            m_capacity = 1;
            m_inline[0] = 0;
            return;
        }
        m_units = static_cast<char16_t*>(block);
    }
    int64_t written = 0;
    int status = Utf8ToUtf16(m_units, static_cast<int64_t>(m_capacity), utf8, kUnbounded, &written, nullptr);
    if (status != 0) {
        // Each byte gives at most one unit, so only a cut sequence stops the
        // conversion early and room for the terminator remains.
        m_units[written < static_cast<int64_t>(m_capacity) ? written : m_capacity - 1] = 0;
    }
}

WideBuffer::~WideBuffer() {
    if (m_units != m_inline) {
        Memory::Free(m_units);
    }
}

}  // namespace Korvanta::String
