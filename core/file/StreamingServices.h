// The streaming services that the core and the archive library ask about
// streamed files: locality queries, make-local and make-remote requests.
// Streaming storage sits above the core, so it registers its implementation
// here when it starts; until then every answer is the one streaming gives
// when it is not initialised: nothing is streamed, everything is local.
#pragma once

#include <cstdint>

#include "core/file/CompletionCallback.h"
#include "core/file/FileHandle.h"

namespace Korvanta::Streaming {

// The outcome word of a synchronous make-local request (its third word).
constexpr int32_t kRangeComplete = 0;
constexpr int32_t kRangeMissing = 1;  // missing or abandoned
constexpr int32_t kRangeError = 2;
constexpr int32_t kRangeNoRequest = 3;  // no request could be made for an existing storage entry

struct RangeStatus {
    int32_t m_reserved0 = 0;
    int32_t m_reserved1 = 0;
    int32_t m_outcome = 0;
};

// GetLocalBytesInRange's answer for a handle that is not streamed.
constexpr uint64_t kNotStreamed = UINT64_MAX;

// The interface streaming storage implements. Offsets are within the file as
// the file layer sees it; callers rely only on the answers and never wait
// for data except through MakeRangeLocalSync.
class Services {
public:
    virtual ~Services() = default;
    virtual bool IsStreamingInitialized() = 0;
    virtual bool IsRangeLocal(File::FileHandle* handle, uint64_t offset, uint64_t length) = 0;
    virtual uint64_t GetLocalBytesInRange(File::FileHandle* handle, uint64_t offset, uint64_t length) = 0;
    virtual bool IsTailComplete(File::FileHandle* handle, uint64_t start, uint64_t end) = 0;
    virtual bool MakeRangeLocalSync(File::FileHandle* handle, uint64_t offset, uint64_t length, RangeStatus* status,
                                    int32_t priority) = 0;
    // Holds a reference on the callback for the call; a queued request holds
    // its own. Nothing queued: the callback's success flag is cleared.
    virtual bool MakeRangeLocalAsync(File::FileHandle* handle, uint64_t offset, uint64_t length,
                                     CompletionCallback* callback, int32_t priority) = 0;
    virtual bool MakeRangeRemote(File::FileHandle* handle, uint64_t offset, uint32_t length, uint32_t flag) = 0;
    virtual bool MakeRangeRemoteByPath(const char* path, uint64_t offset, uint64_t length) = 0;
    // The handle's storage entry has a backing store that may be changed
    // (repair on demand writes only there).
    virtual bool IsBackingStoreWritable(File::FileHandle* handle) = 0;
};

// Registers streaming's implementation, which must outlive every caller;
// null restores the built-in "not streamed" answers.
void RegisterServices(Services* services);
// The implementation in use: the registered one or the built-in default.
Services& GetServices();

// The calls themselves, through the implementation in use.
bool IsStreamingInitialized();
bool IsRangeLocal(File::FileHandle* handle, uint64_t offset, uint64_t length);
uint64_t GetLocalBytesInRange(File::FileHandle* handle, uint64_t offset, uint64_t length);
bool IsTailComplete(File::FileHandle* handle, uint64_t start, uint64_t end);
bool MakeRangeLocalSync(File::FileHandle* handle, uint64_t offset, uint64_t length, RangeStatus* status,
                        int32_t priority);
bool MakeRangeLocalAsync(File::FileHandle* handle, uint64_t offset, uint64_t length, CompletionCallback* callback,
                         int32_t priority);
bool MakeRangeRemote(File::FileHandle* handle, uint64_t offset, uint32_t length, uint32_t flag);
bool MakeRangeRemoteByPath(const char* path, uint64_t offset, uint64_t length);
bool IsBackingStoreWritable(File::FileHandle* handle);

}  // namespace Korvanta::Streaming
