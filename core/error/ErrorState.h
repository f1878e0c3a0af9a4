// Korvanta::File per-thread error state: the last error code, the last system
// error number and the chain of error records, newest first, that failing
// core, archive and streaming calls leave behind. Every thread has its own
// state, made on first use and freed when the thread ends, whoever started it.
//
// A failing layer stores the code (SetLastError, and SetLastSystemError
// where it has an errno), formats a message of at most 1024 bytes naming the
// operation first, then calls PushError with the same code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/error/ErrorCodes.h"

namespace Korvanta::File {

// One link of a chain. Allocated with Korvanta::Memory::Allocate and freed
// with Korvanta::Memory::Free, like its two texts.
struct ErrorRecord {
    ErrorRecord* m_next;  // the next older record, null at the oldest
    int32_t m_depth;      // 0 for the first record of a chain, then counting up
    // "[%d] err=%d text=%s\n" for this record (depth, code, message) followed
    // by the text of the record before it: one line per record, newest first,
    // cut to 4095 characters. Null when no memory could be had.
    char* m_text;
    char* m_message;  // the caller's message ("" for none); null when no memory could be had
    int32_t m_code;
    int32_t m_origin;  // ErrorOrigin of the reporting component
};

// The state of one thread; all zero at first.
struct ThreadErrorState {
    int32_t m_code;         // last code stored; a successful call never resets it
    int32_t m_systemError;  // errno of the last failing system call, where recorded
    ErrorRecord* m_chain;   // newest record, or null
};

// A chain keeps at most this many records; each further push drops the oldest.
constexpr int32_t kMaxErrorRecords = 16;
// The cap of a record's text, terminator included.
constexpr size_t kErrorTextSize = 4096;

// The calling thread's state.
ThreadErrorState& GetThreadErrorState();

int32_t GetLastError();
void SetLastError(int32_t code);
int32_t GetLastSystemError();
void SetLastSystemError(int32_t value);

ErrorRecord* GetErrorChain();
// When the record differs from the current chain, frees the whole current
// chain, then stores the record; SetErrorChain(nullptr) clears the chain.
void SetErrorChain(ErrorRecord* record);

// Stores the code word, then, while tracking is on, puts a record {code,
// message (null reads as ""), origin} at the head of the calling thread's
// chain. The thread's chain pointer stays the same once the chain exists.
void PushError(int32_t code, const char* message, int32_t origin);

// Makes a new newest record on the given chain and answers it: the given
// record itself, now holding the new contents, unless the chain was empty.
// Drops the oldest record once the newest depth exceeds 15. Null, with the
// chain left alone, when tracking is off or no memory could be had.
ErrorRecord* MakeErrorRecord(ErrorRecord* chain, int32_t code, const char* message, int32_t origin);

// Frees the record and every older one.
void FreeErrorChain(ErrorRecord* record);

// The process-wide switch (initially on) that decides whether records are
// made at all; the code and system error words are written either way.
void SetErrorTracking(bool on);
bool GetErrorTracking();

// Records allocated and not yet freed, in the whole process: a diagnostic
// that shows chains are released with their threads.
size_t CountLiveErrorRecords();

}  // namespace Korvanta::File
