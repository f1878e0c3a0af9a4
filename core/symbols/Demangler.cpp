// Only names that stay one line on the terminal go to the child, and an answer
// cut at the line buffer counts as a failure, so the exchange never slips a line.
#include "core/symbols/Demangler.h"

#include <cstring>

#include "core/string/Copy.h"
#include "core/symbols/LookupLock.h"
#include "core/symbols/PseudoTerminal.h"

namespace System_StackCrawl {
namespace {

constexpr size_t kMaxNameLength = 4000;  // below the terminal's 4095-byte line limit

int g_master = -1;
int g_child = -1;
char g_request[kMaxNameLength + 2];
char g_answer[8192];  // 8190 characters, "\n" and the terminator

// Printable ASCII without blanks: a control character would act on the
// terminal, a blank or a newline would break the one-name-per-line exchange.
bool FitsOneLine(const char* name, size_t length) {
    if (length == 0 || length > kMaxNameLength) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c <= 0x20 || c >= 0x7F) {
            return false;
        }
    }
    return true;
}

void Close() {
    ClosePseudoTTY(g_master, g_child);
    g_master = -1;
    g_child = -1;
}

}  // namespace

bool Demangle(const char* name, char* out, size_t outSize) {
    LookupLock lock;
    Korvanta::String::Copy(out, name, outSize);
    const size_t length = name == nullptr ? 0 : std::strlen(name);
    if (!FitsOneLine(name, length)) {
        return false;
    }
    if (g_master < 0) {
        g_master = CreatePseudoTTY(kDemanglerPath, nullptr, nullptr, nullptr, nullptr, &g_child);
        if (g_master < 0) {
            g_child = -1;
            return false;
        }
    }
    std::memcpy(g_request, name, length);
    g_request[length] = '\n';
    g_request[length + 1] = '\0';
    bool complete = false;
    if (!WriteLine(g_master, g_request) || !ReadLine(g_master, g_answer, sizeof(g_answer), &complete) ||
        !complete) {
        Close();
        return false;
    }
    g_answer[std::strlen(g_answer) - 1] = '\0';
    Korvanta::String::Copy(out, g_answer, outSize);
    return true;
}

int DemanglerProcessId() {
    LookupLock lock;
    return g_master < 0 ? -1 : g_child;
}

void StopDemangler() {
    LookupLock lock;
    Close();
}

}  // namespace System_StackCrawl
