// The registration point of the streaming services and the answers they
// give while no streaming storage is registered: streaming not initialised.
#include "core/file/StreamingServices.h"

#include <atomic>

namespace Korvanta::Streaming {
namespace {

// Gives the rest of the program one way to ask about streamed files, whether or not a streaming
// storage exists. The free functions pass their arguments unchanged to whatever GetServices
// returns: the registered object or, while there is none, a NotStreamed whose answers treat every
// range as already local and refuse every request to move data. The pointer is read anew on each
// call, so a registration takes effect from the next call on.
class NotStreamed final : public Services {
public:
    bool IsStreamingInitialized() override { return false; }
    bool IsRangeLocal(File::FileHandle*, uint64_t, uint64_t) override { return true; }
    // A marker and not a byte count, so callers must test for kNotStreamed before calculating with
    // the result.
    uint64_t GetLocalBytesInRange(File::FileHandle*, uint64_t, uint64_t) override { return kNotStreamed; }
    // Nothing is streamed, so no stored form carries a tail to wait for.
    bool IsTailComplete(File::FileHandle*, uint64_t, uint64_t) override { return true; }
    // Without a running queue no request can be made.
    bool MakeRangeLocalSync(File::FileHandle*, uint64_t, uint64_t, RangeStatus*, int32_t) override { return false; }
    bool MakeRangeLocalAsync(File::FileHandle*, uint64_t, uint64_t, CompletionCallback* callback,
                             int32_t) override {
        // The reference is held across the store, and Release comes last because the callback may
        // be gone after it. A caller thus finds failure both in m_success and in the return value.
        if (callback != nullptr) {
            callback->AddRef();
            callback->m_success.store(0, std::memory_order_relaxed);
            callback->Release();
        }
        return false;
    }
    bool MakeRangeRemote(File::FileHandle*, uint64_t, uint32_t, uint32_t) override { return false; }
    bool MakeRangeRemoteByPath(const char*, uint64_t, uint64_t) override { return false; }
    bool IsBackingStoreWritable(File::FileHandle*) override { return false; }
};

// Never destroyed, so calls made by exit-time destructors still find it.
Services& NotStreamedServices() {
    // Built on first use; the language makes this initialisation happen once even when several
    // threads arrive together.
    static Services* const services = new NotStreamed;
    return *services;
}

std::atomic<Services*> g_services{nullptr};

}  // namespace

// The release store pairs with the acquire load in GetServices, so a thread that sees the pointer
// also sees the object built before it. The object is not owned here and must outlive every call
// that may have picked it up. Registering null brings back the NotStreamed answers.
void RegisterServices(Services* services) { g_services.store(services, std::memory_order_release); }

Services& GetServices() {
    Services* services = g_services.load(std::memory_order_acquire);
    return services ? *services : NotStreamedServices();
}

bool IsStreamingInitialized() { return GetServices().IsStreamingInitialized(); }

bool IsRangeLocal(File::FileHandle* handle, uint64_t offset, uint64_t length) {
    return GetServices().IsRangeLocal(handle, offset, length);
}

uint64_t GetLocalBytesInRange(File::FileHandle* handle, uint64_t offset, uint64_t length) {
    return GetServices().GetLocalBytesInRange(handle, offset, length);
}

bool IsTailComplete(File::FileHandle* handle, uint64_t start, uint64_t end) {
    return GetServices().IsTailComplete(handle, start, end);
}

// While nothing is registered, status is left unwritten, so callers should rely on the return
// value first.
bool MakeRangeLocalSync(File::FileHandle* handle, uint64_t offset, uint64_t length, RangeStatus* status,
                        int32_t priority) {
    return GetServices().MakeRangeLocalSync(handle, offset, length, status, priority);
}

bool MakeRangeLocalAsync(File::FileHandle* handle, uint64_t offset, uint64_t length, CompletionCallback* callback,
                         int32_t priority) {
    return GetServices().MakeRangeLocalAsync(handle, offset, length, callback, priority);
}

bool MakeRangeRemote(File::FileHandle* handle, uint64_t offset, uint32_t length, uint32_t flag) {
    return GetServices().MakeRangeRemote(handle, offset, length, flag);
}

bool MakeRangeRemoteByPath(const char* path, uint64_t offset, uint64_t length) {
    return GetServices().MakeRangeRemoteByPath(path, offset, length);
}

bool IsBackingStoreWritable(File::FileHandle* handle) { return GetServices().IsBackingStoreWritable(handle); }

}  // namespace Korvanta::Streaming
