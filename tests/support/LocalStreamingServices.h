// A base for the tests' fake streaming services: streaming is on, every
// range is local, nothing can be fetched or marked remote, the store is
// writable. Fakes override only what their test looks at. A fake that
// registers itself puts back the services it replaced when it goes.
#pragma once

#include <cstdint>

#include "core/file/StreamingServices.h"

namespace KvTest {

class LocalStreamingServices : public Korvanta::Streaming::Services {
public:
    ~LocalStreamingServices() override {
        if (m_replaced != nullptr) {
            Korvanta::Streaming::RegisterServices(m_replaced);
        }
    }

    // Registers this fake until it is destroyed.
    void Register() {
        if (m_replaced == nullptr) {
            m_replaced = &Korvanta::Streaming::GetServices();
        }
        Korvanta::Streaming::RegisterServices(this);
    }

    bool IsStreamingInitialized() override { return true; }
    bool IsRangeLocal(Korvanta::File::FileHandle*, uint64_t, uint64_t) override { return true; }
    uint64_t GetLocalBytesInRange(Korvanta::File::FileHandle*, uint64_t, uint64_t length) override {
        return length;
    }
    bool IsTailComplete(Korvanta::File::FileHandle*, uint64_t, uint64_t) override { return true; }
    bool MakeRangeLocalSync(Korvanta::File::FileHandle*, uint64_t, uint64_t,
                            Korvanta::Streaming::RangeStatus*, int32_t) override {
        return false;
    }
    bool MakeRangeLocalAsync(Korvanta::File::FileHandle*, uint64_t, uint64_t,
                             Korvanta::Streaming::CompletionCallback*, int32_t) override {
        return false;
    }
    bool MakeRangeRemote(Korvanta::File::FileHandle*, uint64_t, uint32_t, uint32_t) override { return false; }
    bool MakeRangeRemoteByPath(const char*, uint64_t, uint64_t) override { return false; }
    bool IsBackingStoreWritable(Korvanta::File::FileHandle*) override { return true; }

private:
    Korvanta::Streaming::Services* m_replaced = nullptr;
};

}  // namespace KvTest
