// The stack cache: which layers each flag set gets and in what order, the
// archive library's places, building once under races, and the process's
// manager with its module.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/iolayers/CoreLayers.h"
#include "core/iolayers/IOAlignUnit.h"
#include "core/iostack/DefaultLayer.h"
#include "core/iostack/IOStackManager.h"
#include "core/iostack/PushTable.h"
#include "core/module/CoreModules.h"
#include "core/module/Using.h"
#include "tests/core/iostack/IOStackTestSupport.h"
#include "tests/support/FreshProcess.h"

using namespace System_Vessa;

namespace {

// Stand-ins for the archive library's layers, with their real flags.
const IOLayer kArchiveFileStandIn = KvTest::RecordingLayer(1, 0x2, {kIOOpen, kIORead});
const IOLayer kDeltaStandIn = KvTest::RecordingLayer(2, 0x400, {kIORead});
const IOLayer kAttributeStandIn = KvTest::RecordingLayer(3, 0x8, {kIORead, kIOWrite});
const IOLayer kPatchMetadataStandIn = KvTest::RecordingLayer(4, 0x200, {kIORead, kIOGetSize});
const IOLayer kChunkValidationStandIn =
    KvTest::RecordingLayer(5, 0x4000, {kIORead, kIOGetPhysicalAddressSpan});

// The archive places are shared by every manager in the process, while m_manager is new for each
// test. Tests outside this fixture count on finding the places empty.
class ArchiveLayersRegistered : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterArchiveLayer(ArchiveLayer::kArchiveFile, &kArchiveFileStandIn);
        RegisterArchiveLayer(ArchiveLayer::kDelta, &kDeltaStandIn);
        RegisterArchiveLayer(ArchiveLayer::kAttribute, &kAttributeStandIn);
        RegisterArchiveLayer(ArchiveLayer::kPatchMetadata, &kPatchMetadataStandIn);
        RegisterArchiveLayer(ArchiveLayer::kChunkValidation, &kChunkValidationStandIn);
    }
    // Empties every place up to kCount, so that a later test which expects a missing layer does
    // not find one left over from here.
    void TearDown() override {
        for (uint32_t i = 0; i < static_cast<uint32_t>(ArchiveLayer::kCount); ++i) {
            RegisterArchiveLayer(static_cast<ArchiveLayer>(i), nullptr);
        }
    }
    IOStackManager m_manager;
};

TEST(IOStackManager, PlainFileStackHasTheFileLayerUnderTheBaseOffsetLayer) {
    IOStackManager manager;
    const IOLayer* top = manager.Stack(0x1);
    ASSERT_NE(top, nullptr);
    // Each node carries the flags of its own layer joined with those beneath it: the default
    // bottom has 0, the file layer makes 0x1, and the base offset layer adds 0x8000 to give
    // 0x8001.
    EXPECT_EQ(KvTest::FlagsBottomUp(top), (std::vector<uint32_t>{0, 0x1, 0x8001}));
    EXPECT_EQ(KvTest::Column(top, kIORead), (std::vector<IOOperation>{BaseOffsetLayer::kTemplate.At(kIORead),
                                                                      FileLayer::kTemplate.At(kIORead),
                                                                      DefaultLayer::kTemplate.At(kIORead)}));
    // The base offset layer defines no Open, so the file layer's Open moves up into the top node.
    EXPECT_EQ(top->At(kIOOpen), FileLayer::kTemplate.At(kIOOpen));
    EXPECT_EQ(manager.Stack(0x1), top);
    EXPECT_EQ(manager.StackCount(), 1u);
}

// In a request 0x8000 means "leave the layer out", while in a node's flags the same bit means the
// layer is present. Asking for 0x8001 therefore gives a top node with only 0x1.
TEST(IOStackManager, Flag8000LeavesTheBaseOffsetLayerOut) {
    IOStackManager manager;
    const IOLayer* top = manager.Stack(0x8001);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(KvTest::FlagsBottomUp(top), (std::vector<uint32_t>{0, 0x1}));
    EXPECT_EQ(top->At(kIORead), FileLayer::kTemplate.At(kIORead));
}

TEST(IOStackManager, FlagsThatSelectNothingGiveStacksThatBehaveTheSame) {
    IOStackManager manager;
    const IOLayer* plain = manager.Stack(0x1);
    const IOLayer* plainLocked = manager.Stack(0x11);
    // 0xC0 is the first two together. 0x40 adds at most a layer that defines nothing, and 0x80
    // alone does not bring in the unit cache. The columns are compared, not the nodes, because an
    // empty layer still takes a node.
    for (uint32_t extra : {0x40u, 0x80u, 0xC0u}) {
        const IOLayer* with = manager.Stack(0x1 | extra);
        const IOLayer* withLocked = manager.Stack(0x11 | extra);
        ASSERT_TRUE(with && withLocked);
        // The cache is keyed by the whole flag value, so equal behaviour does not make two flag
        // sets share a stack.
        EXPECT_NE(with, plain) << "its own entry";
        for (uint32_t code : kIOCodes) {
            EXPECT_EQ(KvTest::Column(with, code), KvTest::Column(plain, code)) << extra << " code " << code;
            EXPECT_EQ(KvTest::Column(withLocked, code), KvTest::Column(plainLocked, code)) << extra;
        }
    }
}

TEST(IOStackManager, BaseLayerIsTheArchiveFileElseMemoryElsePlainFile) {
    IOStackManager manager;
    // Memory wins over the plain file.
    const IOLayer* memory = manager.Stack(0x5);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(KvTest::FlagsBottomUp(memory), (std::vector<uint32_t>{0, 0x4, 0x8004}));
    // The top node's Read slot belongs to the base offset layer, so the base layer's Read, second
    // in the column, is found one node down.
    EXPECT_EQ(memory->m_next->At(kIORead), MemoryLayer::kTemplate.At(kIORead));
    // Without any of the three there is no base layer.
    KvTest::RecordedCalls().clear();
    const IOLayer* none = manager.Stack(0x10);
    ASSERT_NE(none, nullptr);
    // The base offset layer is pushed even with no base layer beneath it: 0x8000, then 0x8010 once
    // the locking layer is added.
    EXPECT_EQ(KvTest::FlagsBottomUp(none), (std::vector<uint32_t>{0, 0x8000, 0x8010}));
}

// The request 0x111 has no 0x80, yet the unit cache's bit turns up in the nodes because 0x100
// brings that layer along: 0x8101 for verified write, then 0x8181, and 0x8191 with locking on top.
TEST(IOStackManager, VerifiedWriteComesWithTheUnitCacheAboveIt) {
    IOStackManager manager;
    const IOLayer* top = manager.Stack(0x111);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(KvTest::FlagsBottomUp(top), (std::vector<uint32_t>{0, 0x1, 0x8001, 0x8101, 0x8181, 0x8191}));
    EXPECT_EQ(KvTest::Column(top, kIOWrite),
              (std::vector<IOOperation>{
                  LockingLayer::kTemplate.At(kIOWrite), IOAlignUnit::kTemplate.At(kIOWrite),
                  VerifiedWriteLayer::kTemplate.At(kIOWrite), BaseOffsetLayer::kTemplate.At(kIOWrite),
                  FileLayer::kTemplate.At(kIOWrite), DefaultLayer::kTemplate.At(kIOWrite)}));
    // Every layer above the verified-write layer that writes also reads, so
    // its node's own Read slot leads to the layers beneath it.
    const IOLayer* verified = top->m_next->m_next;
    EXPECT_EQ(verified->At(kIOWrite), VerifiedWriteLayer::kTemplate.At(kIOWrite));
    // The verified-write layer defines no Read, so the Read column runs locking, unit cache, base
    // offset. The third node thus pairs this layer's Write with the Read of the layer below it.
    EXPECT_EQ(verified->At(kIORead), BaseOffsetLayer::kTemplate.At(kIORead));
}

// No layer in this stack defines the span, so the default bottom's operation has moved up into the
// top node and answers directly, leaving offset and count as they came.
TEST(IOStackManager, SpanOverLayersThatLeaveItEmptyAnswersTrueUnchanged) {
    IOStackManager manager;
    const IOLayer* top = manager.Stack(0x111);
    ASSERT_NE(top, nullptr);
    IORequest request{};
    request.m_code = kIOGetPhysicalAddressSpan;
    request.m_offset = 123456;
    request.m_count = 789;
    EXPECT_TRUE(RunAt(top, &request));
    EXPECT_EQ(request.m_offset, 123456);
    EXPECT_EQ(request.m_count, 789u);
}

TEST(IOStackManager, AnUnregisteredArchiveLayerGivesNoStackAndCachesNothing) {
    IOStackManager manager;
    // The first five sets each need one archive layer, and 0x4E1A needs all five. One empty place
    // is enough to refuse the whole stack, even where a base layer such as 0x1 is available.
    for (uint32_t flags : {0x2u, 0x401u, 0x9u, 0x201u, 0x4000u, 0x4E1Au}) {
        EXPECT_EQ(manager.Stack(flags), nullptr) << flags;
    }
    // A refusal must not be remembered, or the registration that follows would have no effect on
    // this manager.
    EXPECT_EQ(manager.StackCount(), 0u);
    RegisterArchiveLayer(ArchiveLayer::kArchiveFile, &kArchiveFileStandIn);
    const IOLayer* archived = manager.Stack(0x2);
    ASSERT_NE(archived, nullptr);
    EXPECT_EQ(KvTest::FlagsBottomUp(archived), (std::vector<uint32_t>{0, 0x2, 0x8002}));
    // Built once, the stack stays while the layer's place is unchanged.
    EXPECT_EQ(manager.Stack(0x2), archived);
    RegisterArchiveLayer(ArchiveLayer::kArchiveFile, nullptr);
    // Later demands see the emptied place; the built stack stays for its holders.
    EXPECT_EQ(manager.Stack(0x2), nullptr);
    EXPECT_EQ(KvTest::FlagsBottomUp(archived), (std::vector<uint32_t>{0, 0x2, 0x8002}));
    EXPECT_EQ(manager.Stack(0x402), nullptr);
    // The count still includes the stack for 0x2, although Stack no longer hands it out, and the
    // refused 0x402 added nothing.
    EXPECT_EQ(manager.StackCount(), 1u);
}

TEST_F(ArchiveLayersRegistered, EveryLayerLiesInPushOrderWithTheLockingLayerOnTop) {
    // The OR loses the order in which the flags are written, so the order seen below is the
    // manager's own. 0x1 and 0x4 are asked for too, but the archive file wins and neither bit
    // reaches a node.
    const IOLayer* top =
        m_manager.Stack(0x2 | 0x4 | 0x1 | 0x400 | 0x8 | 0x40 | 0x100 | 0x200 | 0x4000 | 0x10);
    ASSERT_NE(top, nullptr);
    // archive, base offset, delta, attribute, empty, verified write, unit
    // cache, patch metadata, chunk validation, locking.
    EXPECT_EQ(KvTest::FlagsBottomUp(top), (std::vector<uint32_t>{0, 0x2, 0x8002, 0x8402, 0x840A, 0x840A,
                                                                 0x850A, 0x858A, 0x878A, 0xC78A, 0xC79A}));
    // Nine entries for eleven nodes: the empty layer and the verified-write layer define no Read,
    // so the column closes up over them and the two lowest nodes have an empty Read slot.
    EXPECT_EQ(
        KvTest::Column(top, kIORead),
        (std::vector<IOOperation>{LockingLayer::kTemplate.At(kIORead), kChunkValidationStandIn.At(kIORead),
                                  kPatchMetadataStandIn.At(kIORead), IOAlignUnit::kTemplate.At(kIORead),
                                  kAttributeStandIn.At(kIORead), kDeltaStandIn.At(kIORead),
                                  BaseOffsetLayer::kTemplate.At(kIORead), kArchiveFileStandIn.At(kIORead),
                                  DefaultLayer::kTemplate.At(kIORead)}));
}

TEST_F(ArchiveLayersRegistered, ChunkValidationAloneHasNoBaseLayer) {
    const IOLayer* top = m_manager.Stack(0x4000);
    ASSERT_NE(top, nullptr);
    // 0x4000 still gets the base offset layer, hence 0x8000 and then 0xC000. Adding 0x8000 to the
    // request drops it, which leaves a single node with 0x4000 above the default.
    EXPECT_EQ(KvTest::FlagsBottomUp(top), (std::vector<uint32_t>{0, 0x8000, 0xC000}));
    EXPECT_EQ(m_manager.Stack(0xC000), m_manager.Stack(0xC000));
    EXPECT_EQ(KvTest::FlagsBottomUp(m_manager.Stack(0xC000)), (std::vector<uint32_t>{0, 0x4000}));
}

TEST(IOStackManager, ThreadsRacingForOneFlagSetAllGetTheSameStack) {
    for (int round = 0; round < 20; ++round) {
        // Each round needs a new manager, since a set that is already built would leave nothing to
        // race for.
        IOStackManager manager;
        constexpr int kThreads = 8;
        std::atomic<int> ready{0};
        std::vector<const IOLayer*> got(kThreads, nullptr);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            // The index is captured by value because the loop goes on changing it. The rest can be
            // captured by reference since the threads are joined before those variables go out of
            // scope.
            threads.emplace_back([&, i] {
                ready.fetch_add(1);
                // Spinning until all eight threads have arrived makes them enter Stack as close
                // together as possible.
                while (ready.load() < kThreads) {
                }
                got[i] = manager.Stack(0x111);
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        ASSERT_NE(got[0], nullptr);
        for (const IOLayer* top : got) {
            EXPECT_EQ(top, got[0]);
        }
        // However many threads got as far as building, only one stack may end up in the list.
        EXPECT_EQ(manager.StackCount(), 1u);
    }
}

TEST(IOStackManager, TheListIsWalkedSafelyWhileOtherThreadsAddToIt) {
    IOStackManager manager;
    // Flag sets made of the core's own layers only.
    std::vector<uint32_t> sets;
    // Each of the 64 bit patterns picks a different subset of the six choices, so no two sets are
    // equal. For example, bits 5 takes choices 0 and 2, giving 0x1 | 0x4 | 0x40 = 0x45.
    for (uint32_t bits = 0; bits < 64; ++bits) {
        uint32_t flags = 0x1;
        const uint32_t choices[] = {0x4, 0x10, 0x40, 0x80, 0x100, 0x8000};
        for (int b = 0; b < 6; ++b) {
            if (bits & (1u << b)) {
                flags |= choices[b];
            }
        }
        sets.push_back(flags);
    }
    std::atomic<bool> wrong{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < sets.size(); ++i) {
                // 7 shares no factor with 64, so every thread visits each set exactly once. The
                // term with t shifts the start: thread 0 goes 0, 7, 14 and thread 1 goes 11, 18,
                // 25, so lookups and additions overlap.
                uint32_t flags = sets[(i * 7 + static_cast<size_t>(t) * 11) % sets.size()];
                const IOLayer* top = manager.Stack(flags);
                // Find must see the entry as soon as Stack has returned it. Every set includes 0x1
                // and so has a base layer, which means a top node with no flags would be a stack
                // that was not fully pushed.
                if (!top || manager.Find(flags) != top || (top->m_flags & 0xFFFF) == 0) {
                    wrong = true;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(wrong.load());
    EXPECT_EQ(manager.StackCount(), sets.size());
}

// ---- The process's manager -----------------------------------------------------

// Runs the check in a forked child, so that the process's registry and
// manager start fresh and exit runs the real cleanups.
int RunInChild(int (*check)()) {
    // Output still buffered at the fork would be copied into the child and written a second time
    // when the child exits.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // Leaves through exit instead of returning, so the child runs its exit handlers and never
        // goes on with the parent's remaining tests.
        std::exit(check());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A normal exit passes on the check's own small code. Death by a signal gives 100 plus its
    // number, so signal 11 reads as 111 and cannot be mistaken for a failed step.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Each step has its own non-zero code, so the value seen by the parent tells which one failed.
int FirstRequestRegistersTheModule() {
    using namespace Korvanta::Using;
    const ModuleRecord* module = Registry::Global().Lookup(kIOStackManagerModule);
    const ModuleRecord* memory = Registry::Global().Lookup(kMemoryModule);
    if (!module || !memory || module->m_useCount != 1) {
        return 1;
    }
    // Copied out because the record is live and its count changes with the request below.
    int16_t memoryUses = memory->m_useCount;
    const IOLayer* top = IOStackManager::GetStack(0x1);
    if (!top || IOStackManager::GetStack(0x1) != top || IOStackManager::GetStack(0x8001) == top) {
        return 2;
    }
    // Several requests have been made by now, yet the count rose only from 1 to 2: the use is
    // taken once, not per request.
    if (module->m_useCount != 2 || module->m_cleanup != &IOStackManager::Shutdown) {
        return 3;
    }
    if (memory->m_useCount != memoryUses + 1) {
        return 4;
    }
    return 0;
}

// Earlier tests may have asked for a stack already: this one needs a process
// that never did.
TEST(IOStackManagerProcess, FirstRequestRegistersTheModuleWhichTakesAUseOfMemory) {
    // A forked child inherits a copy of the registry, so if this process had already asked for a
    // stack, the module's count would not start at 1. The outer run only checks the rerun's result
    // and returns.
    if (!KvTest::InFreshProcess()) {
        EXPECT_EQ(KvTest::RerunInFreshProcess(), 0);
        return;
    }
    EXPECT_EQ(RunInChild(FirstRequestRegistersTheModule), 0);
}

int ShutdownFreesTheStacksAndGivesBackMemory() {
    using namespace Korvanta::Using;
    const IOLayer* top = IOStackManager::GetStack(0x111);
    const ModuleRecord* memory = Registry::Global().Lookup(kMemoryModule);
    // Read after the stack request, when the manager already holds its use of memory. Read
    // earlier, the count would come out unchanged after Shutdown instead of one lower.
    int16_t memoryUses = memory->m_useCount;
    if (!top) {
        return 1;
    }
    IOStackManager::Shutdown();
    if (memory->m_useCount != memoryUses - 1) {
        return 2;
    }
    // Nothing is rebuilt once the module is gone.
    return IOStackManager::GetStack(0x1) == nullptr ? 0 : 3;
}

TEST(IOStackManagerProcess, ShutdownFreesTheStacksAndGivesBackItsUseOfMemory) {
    EXPECT_EQ(RunInChild(ShutdownFreesTheStacksAndGivesBackMemory), 0);
}

// Leaves two stacks built and does not call Shutdown, so freeing them falls to the cleanup that
// runs at exit.
int ExitWithStacksBuilt() {
    IOStackManager::GetStack(0x1);
    IOStackManager::GetStack(0x111);
    return 0;
}

TEST(IOStackManagerProcess, ExitCleansUpTheManager) {
    // The sanitizers fail the child's exit on a leak or a bad free.
    EXPECT_EQ(RunInChild(ExitWithStacksBuilt), 0);
}

}  // namespace
