// The per-thread error state. The state itself is a trivially destructible
// thread_local, so it stays readable to the very end of a thread; a second
// thread_local with a destructor frees the chain when the thread ends, for
// threads of every origin (std::thread, pthreads, the main thread at exit).
#include "core/error/ErrorState.h"

#include <atomic>
#include <cstring>

#include "core/memory/Memory.h"
#include "core/string/Copy.h"
#include "core/string/Printf.h"

namespace Korvanta::File {

namespace {

constexpr size_t kStackTextSize = 2048;
// Room for "[depth] err=code text=" and the line feed around the two texts.
constexpr size_t kTextOverhead = 100;

std::atomic<bool> g_tracking{true};
std::atomic<size_t> g_liveRecords{0};

thread_local constinit ThreadErrorState t_state{};
// Set once the chain has been freed at thread end: records made after that
// (by other thread-exit code) would never be freed, so none are made.
thread_local constinit bool t_chainReleased = false;

struct ChainReaper {
    bool m_armed = false;
    ~ChainReaper() {
        FreeErrorChain(t_state.m_chain);
        t_state.m_chain = nullptr;
        t_chainReleased = true;
    }
};
thread_local ChainReaper t_reaper;

void DropOldest(ErrorRecord* newest) {
    ErrorRecord* before = newest;
    while (before->m_next && before->m_next->m_next) {
        before = before->m_next;
    }
    ErrorRecord* oldest = before->m_next;
    before->m_next = nullptr;
    FreeErrorChain(oldest);
}

}  // namespace

ThreadErrorState& GetThreadErrorState() {
    // The first touch of the reaper on a thread registers its destructor.
    t_reaper.m_armed = true;
    return t_state;
}

int32_t GetLastError() {
    return GetThreadErrorState().m_code;
}

void SetLastError(int32_t code) {
    GetThreadErrorState().m_code = code;
}

int32_t GetLastSystemError() {
    return GetThreadErrorState().m_systemError;
}

void SetLastSystemError(int32_t value) {
    GetThreadErrorState().m_systemError = value;
}

ErrorRecord* GetErrorChain() {
    return GetThreadErrorState().m_chain;
}

void SetErrorChain(ErrorRecord* record) {
    ThreadErrorState& state = GetThreadErrorState();
    if (record != state.m_chain) {
        FreeErrorChain(state.m_chain);
        state.m_chain = record;
    }
}

void PushError(int32_t code, const char* message, int32_t origin) {
    ThreadErrorState& state = GetThreadErrorState();
    state.m_code = code;
    if (t_chainReleased) {
        return;
    }
    ErrorRecord* record = MakeErrorRecord(state.m_chain, code, message, origin);
    if (record) {
        SetErrorChain(record);
    }
}

ErrorRecord* MakeErrorRecord(ErrorRecord* chain, int32_t code, const char* message, int32_t origin) {
    if (!g_tracking.load(std::memory_order_relaxed)) {
        return nullptr;
    }
    message = message ? message : "";
    const char* previous = chain && chain->m_text ? chain->m_text : "";
    const int32_t depth = chain ? chain->m_depth + 1 : 0;

    size_t size = std::strlen(previous) + std::strlen(message) + 1 + kTextOverhead;
    if (size > kErrorTextSize) {
        size = kErrorTextSize;
    }
    char stackText[kStackTextSize];
    char* text = stackText;
    if (size > sizeof stackText) {
        text = static_cast<char*>(Memory::Allocate(size, 0, __FILE__, __LINE__, "ErrorText"));
        if (!text) {
            text = stackText;
            size = sizeof stackText;
        }
    }
    String::SNPrintf(text, size, "[%d] err=%d text=%s\n%s", depth, code, message, previous);

    auto* record = static_cast<ErrorRecord*>(
        Memory::Allocate(sizeof(ErrorRecord), Memory::kZeroFill, __FILE__, __LINE__, "ErrorRecord"));
    if (record) {
        record->m_next = chain;
        record->m_depth = depth;
        record->m_text = String::Duplicate(text);
        record->m_message = String::Duplicate(message);
        record->m_code = code;
        record->m_origin = origin;
        g_liveRecords.fetch_add(1, std::memory_order_relaxed);
    }
    if (text != stackText) {
        Memory::Free(text);
    }
    if (!record || !chain) {
        return record;
    }

    // Keep the newest record at the address the thread already holds: it
    // takes the new contents and the fresh block takes the former newest.
    ErrorRecord fresh = *record;
    *record = *chain;
    *chain = fresh;
    chain->m_next = record;
    if (chain->m_depth >= kMaxErrorRecords) {
        DropOldest(chain);
    }
    return chain;
}

void FreeErrorChain(ErrorRecord* record) {
    while (record) {
        ErrorRecord* next = record->m_next;
        Memory::Free(record->m_text);
        Memory::Free(record->m_message);
        Memory::Free(record);
        g_liveRecords.fetch_sub(1, std::memory_order_relaxed);
        record = next;
    }
}

void SetErrorTracking(bool on) {
    g_tracking.store(on, std::memory_order_relaxed);
}

bool GetErrorTracking() {
    return g_tracking.load(std::memory_order_relaxed);
}

size_t CountLiveErrorRecords() {
    return g_liveRecords.load(std::memory_order_relaxed);
}

}  // namespace Korvanta::File
