// Dispatch and the chain operations on local chains of test layers.
#include <gtest/gtest.h>

#include "core/error/ErrorState.h"
#include "tests/core/file/FileStackFakes.h"

using namespace KvTest;
namespace File = Korvanta::File;

namespace {

// Passes every code down except Read, which it answers itself. Both operations note 1, so the list
// of runs shows how far a request went below this layer.
const FileStackOps kTop = With(Fill(&Pass<1>), FileStackCode::kRead, &Take<1, true>);
const FileStackOps kMiddle = With(FileStackOps{}, FileStackCode::kWrite, &Pass<2>);  // only Write
const FileStackOps kBottom = Fill(&Take<3, true>);
// Answers false where the bottom layer answers true, so the result as well as the noted number
// tells the two apart.
const FileStackOps kOther = Fill(&Take<4, false>);

// Builds a new request for each run, so nothing a layer wrote into an earlier one carries over. It
// uses the given chain and leaves the process stack alone.
bool RunOn(const FileStackCell& chain, uint32_t code) {
    FileStackRequest request(code);
    return FileStack::Dispatch(&chain, &request);
}

class FileStackChain : public ::testing::Test {
protected:
    // The list lives as long as the thread, so runs noted by an earlier test would otherwise show
    // up here.
    void SetUp() override { Ran().clear(); }
};

TEST_F(FileStackChain, RequestRunsAtTheFirstLayerWhoseSlotIsSet) {
    FileStackCell chain = MakeChain({&kTop, &kMiddle, &kBottom});
    EXPECT_TRUE(RunOn(chain, FileStackCode::kRead));
    EXPECT_EQ(Ran(), (std::vector<int>{1}));

    Ran().clear();
    EXPECT_TRUE(RunOn(chain, FileStackCode::kWrite));  // top passes, middle passes, bottom takes
    EXPECT_EQ(Ran(), (std::vector<int>{1, 2, 3}));

    Ran().clear();
    EXPECT_TRUE(RunOn(chain, FileStackCode::kOpen));  // middle's empty slot is skipped
    EXPECT_EQ(Ran(), (std::vector<int>{1, 3}));
}

TEST_F(FileStackChain, NoLayerTakingTheCodeAnswersFalseAndLeavesTheErrorCode) {
    FileStackCell chain = MakeChain({&kMiddle});
    // Any recognisable value will do; dispatch must not report an error code of its own when no
    // layer takes the request.
    File::SetLastError(77);
    EXPECT_FALSE(RunOn(chain, FileStackCode::kOpen));
    EXPECT_EQ(File::GetLastError(), 77);
    EXPECT_TRUE(Ran().empty());

    // A cell with no layer at all is a valid chain and gives the same answer.
    FileStackCell empty;
    EXPECT_FALSE(RunOn(empty, FileStackCode::kOpen));
}

TEST_F(FileStackChain, CodesThatNameNoSlotAnswerFalseWithoutRunningAnyLayer) {
    FileStackCell chain = MakeChain({&kBottom});
    // Valid codes go from 0 to 124 in steps of 4. The values 1, 2, 13, 123 and 125 miss the step;
    // 128 and 4096 are multiples of 4 past the last slot. 0xFFFFFFFC is a multiple too, and would
    // be -4 in a signed comparison, so it checks that the upper bound is tested unsigned.
    for (uint32_t code : {1u, 2u, 13u, 123u, 125u, 128u, 4096u, 0xFFFFFFFCu}) {
        EXPECT_FALSE(RunOn(chain, code)) << code;
    }
    EXPECT_TRUE(Ran().empty());
    // The first and the last slot must both be reachable, which guards the range check against
    // being one step too tight.
    EXPECT_TRUE(RunOn(chain, 0));
    EXPECT_TRUE(RunOn(chain, 124));
}

// A layer that takes itself off the chain it runs in, then passes the
// request on: the node stays alive until its operation returns.
FileStackCell* g_selfRemovingChain = nullptr;
// The table's address appears inside its own initializer. That works because the operation runs
// later, once the table exists. The plus sign turns the lambda into a plain function pointer.
const FileStackOps kSelfRemoving = Fill(+[](FileStackCell* cursor, FileStackRequest* request) {
    Ran().push_back(9);
    EXPECT_TRUE(FileStack::RemoveTopLayer(g_selfRemovingChain, &kSelfRemoving));
    // The chain has dropped its reference by now. The cursor's own reference keeps the node, and
    // with it the link that PassDown follows to the next layer.
    EXPECT_EQ((*cursor)->GetIdentity(), &kSelfRemoving);
    return FileStack::PassDown(cursor, request);
});

TEST_F(FileStackChain, LayerThatRemovesItselfDuringItsOwnCallFinishesTheCall) {
    FileStackCell chain = MakeChain({&kSelfRemoving, &kBottom});
    g_selfRemovingChain = &chain;
    EXPECT_TRUE(RunOn(chain, FileStackCode::kRead));
    EXPECT_EQ(Ran(), (std::vector<int>{9, 3}));
    // The removal took effect during the call, even though that call still went through the
    // removed layer.
    EXPECT_EQ(Identities(chain), (std::vector<const FileStackOps*>{&kBottom}));

    Ran().clear();
    EXPECT_TRUE(RunOn(chain, FileStackCode::kRead));
    EXPECT_EQ(Ran(), (std::vector<int>{3}));
}

TEST_F(FileStackChain, PushFindAndRemoveTop) {
    FileStackCell chain = MakeChain({&kBottom});
    // Each push goes on top, so the last table pushed comes first in the chain.
    FileStack::PushLayer(&chain, &kMiddle);
    FileStack::PushLayer(&chain, &kTop);
    EXPECT_EQ(Identities(chain), (std::vector<const FileStackOps*>{&kTop, &kMiddle, &kBottom}));

    FileStackCell found = FileStack::FindLayer(&chain, &kMiddle);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->GetIdentity(), &kMiddle);
    EXPECT_EQ(found->RefCount(), 2);  // the chain's and ours
    // A table that is not in the chain gives an empty cell.
    EXPECT_FALSE(FileStack::FindLayer(&chain, &kOther));

    EXPECT_FALSE(FileStack::RemoveTopLayer(&chain, &kMiddle));  // not on top: nothing changes
    EXPECT_EQ(Identities(chain).size(), 3u);
    EXPECT_TRUE(FileStack::RemoveTopLayer(&chain, &kTop));
    EXPECT_EQ(Identities(chain), (std::vector<const FileStackOps*>{&kMiddle, &kBottom}));
    FileStackCell empty;
    EXPECT_FALSE(FileStack::RemoveTopLayer(&empty, &kTop));
}

TEST_F(FileStackChain, NodeCopiesItsTableAndCountsReferences) {
    FileStackOps table = Fill(&Take<5, true>);
    FileStackCell chain;
    FileStack::PushLayer(&chain, &table);
    EXPECT_EQ(chain->RefCount(), 1);
    table.m_slots[FileStackSlot(FileStackCode::kRead)] = &Take<6, true>;  // later changes to the table do not reach the node
    EXPECT_TRUE(RunOn(chain, FileStackCode::kRead));
    EXPECT_EQ(Ran(), (std::vector<int>{5}));

    FileStackCell copy(chain);
    EXPECT_EQ(chain->RefCount(), 2);
    // Assigning a cell the layer it already holds must leave the count at 2; an unbalanced release
    // would end the node's life too early.
    FileStackLayer::Assign(&copy, chain.get());  // the same layer: no change
    EXPECT_EQ(chain->RefCount(), 2);
    FileStackLayer::Assign(&copy, nullptr);
    EXPECT_EQ(chain->RefCount(), 1);
}

TEST_F(FileStackChain, CloneMakesFreshNodesFromTheTables) {
    FileStackCell source = MakeChain({&kTop, &kMiddle, &kBottom});
    // Changes the slot in this node alone; the table it was made from still holds the operation
    // that notes 1.
    source->SetOperation(FileStackSlot(FileStackCode::kRead), &Take<7, true>);
    FileStackCell destination = MakeChain({&kOther});
    // The destination's earlier layer is dropped and not kept beneath the copies.
    FileStack::Clone(&source, &destination);
    EXPECT_EQ(Identities(destination), Identities(source));
    // Equal identities with different nodes: the clone shares the tables but not the layers
    // themselves.
    EXPECT_NE(destination.get(), source.get());
    EXPECT_TRUE(RunOn(destination, FileStackCode::kRead));
    EXPECT_EQ(Ran(), (std::vector<int>{1}));  // the slot change stays with the source
}

TEST_F(FileStackChain, ReplaceOperationsAndReplaceLayer) {
    // The same table appears twice, so the test can see that a replacement reaches every matching
    // layer and does not stop at the first.
    FileStackCell chain = MakeChain({&kTop, &kBottom, &kBottom});
    FileStack::ReplaceOperation(&chain, &kBottom, &kOther, FileStackCode::kOpen);
    FileStackRequest open(FileStackCode::kOpen);
    EXPECT_FALSE(FileStack::Dispatch(&chain, &open));  // both bottom layers now answer as kOther
    // The top passes Open down and the first replaced layer answers false. The second does not
    // run, since a false answer ends the request just as a true one does.
    EXPECT_EQ(Ran(), (std::vector<int>{1, 4}));

    Ran().clear();
    EXPECT_TRUE(RunOn(chain, FileStackCode::kWrite));  // other codes untouched
    EXPECT_EQ(Ran(), (std::vector<int>{1, 3}));

    Ran().clear();
    // Still finds both layers under their old identity, so replacing a single operation did not
    // change who they are.
    FileStack::ReplaceLayer(&chain, &kBottom, &kOther);
    EXPECT_EQ(Identities(chain), (std::vector<const FileStackOps*>{&kTop, &kOther, &kOther}));
    EXPECT_FALSE(RunOn(chain, FileStackCode::kWrite));
    EXPECT_EQ(Ran(), (std::vector<int>{1, 4}));
}

TEST_F(FileStackChain, InheritOperationShiftsSlotsUpWhenTheTopSlotIsEmpty) {
    FileStackCell chain = MakeChain({&kMiddle, &kTop, &kBottom});
    FileStackLayer::InheritOperation(&chain, FileStackCode::kWrite);  // top's slot is set: nothing
    EXPECT_EQ(chain->GetOperation(FileStackSlot(FileStackCode::kWrite)), kMiddle.m_slots[30]);

    const uint32_t read = FileStackSlot(FileStackCode::kRead);
    // The top slot for Read is empty, so each layer takes the operation of the one beneath: the
    // top gets what notes 1, the second gets what notes 3, and the last is left empty.
    FileStackLayer::InheritOperation(&chain, FileStackCode::kRead);
    EXPECT_EQ(chain->GetOperation(read), kTop.m_slots[read]);
    EXPECT_EQ(chain->m_next->GetOperation(read), kBottom.m_slots[read]);
    EXPECT_EQ(chain->m_next->m_next->GetOperation(read), nullptr);

    // Does the same for the whole table. Open was empty in the top layer, so it now holds the
    // second layer's operation.
    FileStackLayer::InheritOperations(&chain);
    EXPECT_EQ(chain->GetOperation(FileStackSlot(FileStackCode::kOpen)), kTop.m_slots[18]);
}

}  // namespace
