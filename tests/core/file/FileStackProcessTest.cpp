// The process file stack: the bootstrap of the first call, the streaming
// layer's place in it, exchange and module clean-up.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/core/file/FileStackFakes.h"

using namespace KvTest;
namespace File = Korvanta::File;

namespace {

using Chain = std::vector<const FileStackOps*>;

// Notes 1 and passes every code down, while the layer below notes 2 and answers. A request that
// crosses both leaves {1, 2}.
const FileStackOps kUpper = Fill(&Pass<1>);
const FileStackOps kDisk = Fill(&Take<2, true>);

// Layer operations cannot capture, so the shutdown reports through globals. The first counts the
// calls and the second tells whether the layer still had another one beneath it.
std::atomic<int> g_streamingShutdowns{0};
std::atomic<bool> g_shutdownHadLayerBeneath{false};
const FileStackOps kStreaming = With(Fill(&Pass<3>), FileStackCode::kShutdown,
                                     +[](FileStackCell* cursor, FileStackRequest*) {
                                         g_streamingShutdowns.fetch_add(1);
                                         g_shutdownHadLayerBeneath = static_cast<bool>((*cursor)->m_next);
                                         return true;
                                     });

// Runs on a counted copy of the head, so the layers it started with stay alive even if the process
// stack is replaced during the call.
bool Dispatch(uint32_t code) {
    FileStackCell chain;
    File::GetFileStack(&chain);
    FileStackRequest request(code);
    return FileStack::Dispatch(&chain, &request);
}

class ProcessFileStack : public ::testing::Test {
protected:
    void SetUp() override { g_streamingShutdowns = 0; }
};

TEST_F(ProcessFileStack, FirstCallBuildsDiskOverTerminalAndAnswersFromIt) {
    ProcessStack stack;
    // Looking at the chain does not build anything; the bootstrap layer waits for a request.
    EXPECT_EQ(ProcessStack::Current(), (Chain{&::FileStack_Bootstrap}));
    EXPECT_TRUE(Dispatch(FileStackCode::kShutdown));  // the disk layer's answer
    // The bootstrap put the disk and terminal layers in its place and then had the same request
    // answered by them.
    EXPECT_EQ(ProcessStack::Current(), (Chain{&::FileStack_Posix, &::FileStack_Terminal}));
}

TEST_F(ProcessFileStack, TerminalRefusesEverythingButShutdown) {
    ProcessStack stack({&::FileStack_Terminal});
    // Covers the 31 codes from 0 to 120. The one left, 124, is shutdown, which is checked after
    // the loop.
    for (uint32_t code = 0; code < 124; code += 4) {
        EXPECT_FALSE(Dispatch(code)) << code;
    }
    EXPECT_TRUE(Dispatch(FileStackCode::kShutdown));
}

TEST_F(ProcessFileStack, LayerPushedBeforeTheFirstCallStaysOnTop) {
    ProcessStack stack;
    // Goes above the bootstrap layer, which is still waiting for its first request.
    File::PushLayer(&kUpper);
    Dispatch(FileStackCode::kOpen);
    EXPECT_EQ(Ran(), (std::vector<int>{1}));
    // The bootstrap replaced itself alone, so the layer above it kept its place. The real layers
    // note nothing, hence the single 1 in the list.
    EXPECT_EQ(ProcessStack::Current(), (Chain{&kUpper, &::FileStack_Posix, &::FileStack_Terminal}));
}

TEST_F(ProcessFileStack, RequestHoldingTheOldBootstrapDoesNotUndoALaterPush) {
    ProcessStack stack;
    FileStackCell stale;
    File::GetFileStack(&stale);  // taken before anyone bootstrapped
    // Builds the real stack through a different copy, leaving the stale cell still pointing at the
    // old bootstrap.
    Dispatch(FileStackCode::kShutdown);
    File::PushLayer(&kUpper);

    FileStackRequest request(FileStackCode::kShutdown);
    // The old bootstrap runs a second time. It must see that the stack is already built;
    // installing its layers again would lose the one pushed in between.
    FileStack::Dispatch(&stale, &request);
    EXPECT_EQ(ProcessStack::Current(), (Chain{&kUpper, &::FileStack_Posix, &::FileStack_Terminal}));
}

TEST_F(ProcessFileStack, ConcurrentFirstCallsBuildTheStackOnce) {
    // Each round starts from a fresh head, since a stack has just one first call to race for.
    // Repeating gives the threads more chances to overlap.
    for (int round = 0; round < 20; ++round) {
        ProcessStack stack;
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&] {
                // Holds the threads until all eight exist, so that their first calls fall as close
                // together as possible.
                while (!go.load()) {
                }
                Dispatch(FileStackCode::kShutdown);
            });
        }
        go = true;
        // Joining comes before the check, so it sees the final chain, and before the flag the
        // threads refer to goes out of scope.
        for (auto& t : threads) {
            t.join();
        }
        ASSERT_EQ(ProcessStack::Current(), (Chain{&::FileStack_Posix, &::FileStack_Terminal}));
    }
}

TEST_F(ProcessFileStack, BelowStreamingStartsBeneathTheRegisteredStreamingLayer) {
    ProcessStack stack({&kUpper, &kDisk});
    FileStackCell below;
    File::GetFileStackBelowStreaming(&below);
    EXPECT_EQ(Identities(below), (Chain{&kUpper, &kDisk}));  // no streaming identity yet

    // Registering makes the layer known but does not put it in the chain; Install does that.
    File::FileStack_Streaming::SetIdentity(&kStreaming);
    File::GetFileStackBelowStreaming(&below);
    EXPECT_EQ(Identities(below), (Chain{&kUpper, &kDisk}));  // registered, but not in the chain

    File::FileStack_Streaming::Install();
    EXPECT_EQ(ProcessStack::Current(), (Chain{&kStreaming, &kUpper, &kDisk}));
    File::GetFileStackBelowStreaming(&below);
    EXPECT_EQ(Identities(below), (Chain{&kUpper, &kDisk}));

    // The chain is now upper, streaming, upper, disk. The answer starts after streaming and so
    // skips the newly pushed layer as well.
    File::PushLayer(&kUpper);  // streaming anywhere in the chain counts
    File::GetFileStackBelowStreaming(&below);
    EXPECT_EQ(Identities(below), (Chain{&kUpper, &kDisk}));
}

TEST_F(ProcessFileStack, UninstallRemovesStreamingOnlyFromTheTopAndShutsItDownAlone) {
    ProcessStack stack({&kUpper, &kStreaming, &kDisk});
    // The guard's constructor cleared the identity, so this call has no layer to look for.
    File::FileStack_Streaming::Uninstall();  // no identity registered
    File::FileStack_Streaming::SetIdentity(&kStreaming);
    File::FileStack_Streaming::Uninstall();  // streaming is not on top
    EXPECT_EQ(g_streamingShutdowns, 0);
    EXPECT_EQ(ProcessStack::Current(), (Chain{&kUpper, &kStreaming, &kDisk}));

    // Taking off the upper layer brings streaming to the top, where Uninstall will accept it.
    EXPECT_TRUE(File::RemoveTopLayer(&kUpper));
    File::FileStack_Streaming::Uninstall();
    EXPECT_EQ(g_streamingShutdowns, 1);
    // The layer was cut off from the chain before its shutdown ran, so that request could not
    // travel on and close the disk layer still in use.
    EXPECT_FALSE(g_shutdownHadLayerBeneath);
    EXPECT_EQ(ProcessStack::Current(), (Chain{&kDisk}));
}

TEST_F(ProcessFileStack, ModuleCleanupShutsDownThenStartsOverWithBootstrap) {
    ProcessStack stack({&kStreaming, &::FileStack_Posix, &::FileStack_Terminal});
    // Sends the shutdown through the whole chain from the top. The streaming layer answers it, so
    // its counter goes to 1.
    File::ModuleCleanup();
    EXPECT_EQ(g_streamingShutdowns, 1);
    EXPECT_EQ(ProcessStack::Current(), (Chain{&::FileStack_Bootstrap}));
    File::DestroyFileStack();
    File::ModuleCleanup();  // no head: nothing is shut down, nothing is built
    EXPECT_EQ(g_streamingShutdowns, 1);
}

TEST_F(ProcessFileStack, ExchangeSwapsChainsAndFillsAnEmptyCellWithBootstrap) {
    ProcessStack stack({&kDisk});
    FileStackCell mine = MakeChain({&kUpper, &kDisk});
    // Swaps in place: the process takes the caller's chain, and the caller's cell now owns the
    // former one.
    File::ExchangeFileStack(&mine);
    EXPECT_EQ(Identities(mine), (Chain{&kDisk}));
    EXPECT_EQ(ProcessStack::Current(), (Chain{&kUpper, &kDisk}));

    FileStackCell empty;
    // Handing over an empty cell does not leave the process without layers; the next request can
    // build the stack anew.
    File::ExchangeFileStack(&empty);
    EXPECT_EQ(ProcessStack::Current(), (Chain{&::FileStack_Bootstrap}));
    EXPECT_EQ(Identities(empty), (Chain{&kUpper, &kDisk}));
}

TEST_F(ProcessFileStack, FindAndReplaceOnTheProcessChain) {
    ProcessStack stack({&kUpper, &kDisk});
    FileStackCell found = File::FindLayer(&kDisk);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->GetIdentity(), &kDisk);
    // The new layer takes the old one's position, and its operations come with it: Open now notes
    // 3 before it reaches the disk layer's 2.
    File::ReplaceLayer(&kUpper, &kStreaming);
    EXPECT_EQ(ProcessStack::Current(), (Chain{&kStreaming, &kDisk}));
    Dispatch(FileStackCode::kOpen);
    EXPECT_EQ(Ran(), (std::vector<int>{3, 2}));
}

}  // namespace
