// The streaming services' answers while streaming storage has registered
// nothing, a registered implementation, and the completion notice's counts.
#include <gtest/gtest.h>

#include "core/file/StreamingServices.h"

namespace Streaming = Korvanta::Streaming;
namespace File = Korvanta::File;

namespace {

// Checks what callers of the streaming services get with and without a registered implementation,
// and when a completion callback fires. Registration is shared by the tests, so those that depend
// on it set it themselves. The callback here records how often it completed and what success flag
// it saw at that moment; the fake implementation gives answers that differ from the unregistered
// ones.
class CountingCallback : public Streaming::CompletionCallback {
public:
    void OnComplete() override {
        ++m_completions;
        m_successAtCompletion = m_success.load();
    }
    int m_completions = 0;
    // Starts at a value that is neither 0 nor 1, so a completion that never ran cannot pass for a
    // failed or successful one.
    uint8_t m_successAtCompletion = 0xFF;
};

TEST(StreamingServices, UnregisteredAnswersAreThoseOfStreamingNotInitialised) {
    Streaming::RegisterServices(nullptr);
    File::FileHandle handle{};
    EXPECT_FALSE(Streaming::IsStreamingInitialized());
    // Without streaming every range counts as local, even for a null handle, so callers go on to
    // read normally.
    EXPECT_TRUE(Streaming::IsRangeLocal(&handle, 0, 1 << 20));
    EXPECT_TRUE(Streaming::IsRangeLocal(nullptr, 0, 0));
    EXPECT_EQ(Streaming::GetLocalBytesInRange(&handle, 0, 100), Streaming::kNotStreamed);
    EXPECT_TRUE(Streaming::IsTailComplete(&handle, 100, 200));
    Streaming::RangeStatus status;
    // An arbitrary mark: finding it unchanged after the call shows that a refused request leaves
    // the status alone.
    status.m_outcome = 42;
    EXPECT_FALSE(Streaming::MakeRangeLocalSync(&handle, 0, 10, &status, 0));  // no queue runs
    EXPECT_EQ(status.m_outcome, 42);
    EXPECT_FALSE(Streaming::MakeRangeRemote(&handle, 0, 10, 0));
    EXPECT_FALSE(Streaming::MakeRangeRemoteByPath("/a", 0, 10));
    EXPECT_FALSE(Streaming::IsBackingStoreWritable(&handle));
}

TEST(StreamingServices, UnregisteredAsyncRequestFailsTheCallbackAndCompletesIt) {
    Streaming::RegisterServices(nullptr);
    CountingCallback callback;
    // Without this reference the count could reach zero inside the request, and the completion
    // would run before the checks below.
    callback.AddRef();  // the caller's own reference
    EXPECT_FALSE(Streaming::MakeRangeLocalAsync(nullptr, 0, 10, &callback, 0));
    EXPECT_EQ(callback.m_completions, 0);  // the caller still holds it
    EXPECT_EQ(callback.m_success.load(), 0);
    // Dropping the last reference runs the completion, which sees the success flag already cleared
    // by the refused request.
    EXPECT_EQ(callback.Release(), 0);
    EXPECT_EQ(callback.m_completions, 1);
    EXPECT_EQ(callback.m_successAtCompletion, 0);
    // A null callback is accepted, and the request is still refused.
    EXPECT_FALSE(Streaming::MakeRangeLocalAsync(nullptr, 0, 10, nullptr, 0));
}

TEST(StreamingServices, CompletionRunsOnceWhenTheLastReferenceGoes) {
    CountingCallback callback;
    EXPECT_EQ(callback.m_success.load(), 1);
    // The count starts at zero, so the first AddRef answers 1 and a new callback has no owner yet.
    EXPECT_EQ(callback.AddRef(), 1);
    EXPECT_EQ(callback.AddRef(), 2);
    EXPECT_EQ(callback.Release(), 1);
    EXPECT_EQ(callback.m_completions, 0);
    EXPECT_EQ(callback.Release(), 0);
    EXPECT_EQ(callback.m_completions, 1);
}

class FakeStreaming : public Streaming::Services {
public:
    bool IsStreamingInitialized() override { return true; }
    // The answers depend on the length, so a test can tell that its arguments arrived: a length of
    // 100 is not local and has 50 local bytes.
    bool IsRangeLocal(File::FileHandle*, uint64_t, uint64_t length) override { return length < 10; }
    uint64_t GetLocalBytesInRange(File::FileHandle*, uint64_t, uint64_t length) override { return length / 2; }
    bool IsTailComplete(File::FileHandle*, uint64_t, uint64_t) override { return false; }
    bool MakeRangeLocalSync(File::FileHandle*, uint64_t, uint64_t, Streaming::RangeStatus* status,
                            int32_t) override {
        status->m_outcome = Streaming::kRangeComplete;
        return true;
    }
    bool MakeRangeLocalAsync(File::FileHandle*, uint64_t, uint64_t, Streaming::CompletionCallback*,
                             int32_t) override {
        return true;
    }
    bool MakeRangeRemote(File::FileHandle*, uint64_t, uint32_t, uint32_t) override { return true; }
    bool MakeRangeRemoteByPath(const char*, uint64_t, uint64_t) override { return true; }
    bool IsBackingStoreWritable(File::FileHandle*) override { return true; }
};

TEST(StreamingServices, RegisteredImplementationAnswersUntilItIsWithdrawn) {
    FakeStreaming fake;
    Streaming::RegisterServices(&fake);
    EXPECT_TRUE(Streaming::IsStreamingInitialized());
    EXPECT_FALSE(Streaming::IsRangeLocal(nullptr, 0, 100));
    EXPECT_EQ(Streaming::GetLocalBytesInRange(nullptr, 0, 100), 50u);
    Streaming::RangeStatus status;
    status.m_outcome = 9;
    EXPECT_TRUE(Streaming::MakeRangeLocalSync(nullptr, 0, 100, &status, 0));
    EXPECT_EQ(status.m_outcome, Streaming::kRangeComplete);
    EXPECT_TRUE(Streaming::MakeRangeRemoteByPath("/a", 0, 1));
    // The fake lives on this test's stack, so it must be withdrawn before the function returns or
    // the services would keep a dangling pointer.
    Streaming::RegisterServices(nullptr);
    EXPECT_FALSE(Streaming::IsStreamingInitialized());
}

}  // namespace
