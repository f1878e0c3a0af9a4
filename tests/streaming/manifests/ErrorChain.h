// The calling thread's error records as the streaming tests read them:
// newest first, and a guard that starts and ends a test with an empty chain.
#pragma once

#include <string>
#include <vector>

#include "core/error/ErrorState.h"

namespace KvTest {

struct ErrorEntry {
    std::string message;
    int32_t code;
    int32_t origin;
};

inline std::vector<ErrorEntry> ErrorEntries() {
    std::vector<ErrorEntry> entries;
    for (auto* record = Korvanta::File::GetErrorChain(); record != nullptr; record = record->m_next) {
        entries.push_back(
            {record->m_message != nullptr ? record->m_message : "", record->m_code, record->m_origin});
    }
    return entries;
}

inline bool HasError(const std::string& message) {
    for (const ErrorEntry& entry : ErrorEntries()) {
        if (entry.message == message) {
            return true;
        }
    }
    return false;
}

struct CleanErrorChain {
    CleanErrorChain() { Korvanta::File::SetErrorChain(nullptr); }
    ~CleanErrorChain() { Korvanta::File::SetErrorChain(nullptr); }
};

}  // namespace KvTest
