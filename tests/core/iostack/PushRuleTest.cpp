// The push rule: after every push an operation called at the top runs the
// uppermost layer that defines it, and each layer that passes it down reaches
// the next lower one that does, on the node beneath its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/iostack/DefaultLayer.h"
#include "core/iostack/IOStack.h"
#include "tests/core/iostack/IOStackTestSupport.h"

using namespace System_Vessa;
using KvTest::RecordedCalls;
using KvTest::RecordingLayer;

namespace {

struct LayerShape {
    uint32_t m_flag;
    std::vector<uint32_t> m_codes;
};

bool Defines(const LayerShape& shape, uint32_t code) {
    return std::find(shape.m_codes.begin(), shape.m_codes.end(), code) != shape.m_codes.end();
}

// Calls every operation at the top and checks the chain of layers it ran
// through against the shapes (first lowest), then the default's answer.
void ExpectPushRule(const IOLayer* top, const std::vector<LayerShape>& shapes) {
    for (uint32_t code : kIOCodes) {
        SCOPED_TRACE(testing::Message() << "code " << code << " over " << shapes.size() << " layers");
        std::vector<int> expected;
        for (int id = static_cast<int>(shapes.size()) - 1; id >= 0; --id) {
            if (Defines(shapes[id], code)) {
                expected.push_back(id);
            }
        }
        RecordedCalls().clear();
        IORequest request{};
        request.m_code = code;
        request.m_offset = 77;
        request.m_count = 5;
        bool answer = RunAt(top, &request);

        std::vector<int> ran;
        const IOLayer* node = top;
        for (const KvTest::RecordedCall& call : RecordedCalls()) {
            ran.push_back(call.m_layer);
            EXPECT_EQ(call.m_code, code);
            // The k-th layer of the chain runs at the k-th node from the top.
            EXPECT_EQ(call.m_node, node);
            node = node ? node->m_next : nullptr;
        }
        EXPECT_EQ(ran, expected);
        // The chain ends at the default bottom.
        EXPECT_EQ(answer, code == kIOGetPhysicalAddressSpan);
        EXPECT_EQ(request.m_offset, 77);
        EXPECT_EQ(request.m_count, 5u);
    }
}

TEST(PushRule, EveryOperationReachesItsDefinersTopDownAfterEachPush) {
    const std::vector<LayerShape> shapes = {
        {0x1, {kIOOpen, kIOClose, kIORead, kIOWrite, kIOFlush, kIOGetSize}},
        {0x8000, {kIORead, kIOWrite, kIOGetSize, kIOSetSize}},
        {0, {}},
        {0x100, {kIOOpen, kIOWrite, kIOGetSize}},
        {0x80, {kIOOpen, kIORead, kIOReleaseBuffers}},
        {0x10,
         {kIOOpen, kIOClose, kIORead, kIOWrite, kIOFlush, kIOGetSize, kIOSetSize, kIOSetPosition, kIOReopen,
          kIOReleaseBuffers}},
    };
    std::vector<IOLayer> templates;
    for (size_t i = 0; i < shapes.size(); ++i) {
        templates.push_back(RecordingLayer(static_cast<int>(i), shapes[i].m_flag, shapes[i].m_codes));
    }
    IOLayer top = DefaultLayer::kTemplate;
    uint32_t flags = 0;
    for (size_t pushed = 0; pushed < templates.size(); ++pushed) {
        ASSERT_TRUE(PushLayer(&top, &templates[pushed]));
        flags |= shapes[pushed].m_flag;
        EXPECT_EQ(top.m_flags, flags);
        ExpectPushRule(&top, std::vector<LayerShape>(shapes.begin(), shapes.begin() + pushed + 1));
    }
    FreeStackNodes(&top);
}

TEST(PushRule, HoldsForRandomLayerSets) {
    std::mt19937 random(20240511);
    for (int round = 0; round < 200; ++round) {
        std::vector<LayerShape> shapes(1 + random() % 10);
        std::vector<IOLayer> templates;
        for (size_t i = 0; i < shapes.size(); ++i) {
            shapes[i].m_flag = 1u << (random() % 16);
            for (uint32_t code : kIOCodes) {
                if (random() % 3 == 0) {
                    shapes[i].m_codes.push_back(code);
                }
            }
            templates.push_back(RecordingLayer(static_cast<int>(i), shapes[i].m_flag, shapes[i].m_codes));
        }
        std::vector<const IOLayer*> pointers;
        for (const IOLayer& layer : templates) {
            pointers.push_back(&layer);
        }
        IOStack* stack = BuildStack(0x1234, pointers.data(), pointers.size());
        ASSERT_NE(stack, nullptr);
        EXPECT_EQ(stack->m_flags, 0x1234u);
        ExpectPushRule(&stack->m_top, shapes);
        // One node per layer plus the default bottom; the columns are packed
        // from the top, so the bottom node's slots past each column are empty.
        EXPECT_EQ(KvTest::FlagsBottomUp(&stack->m_top).size(), shapes.size() + 1);
        FreeStack(stack);
    }
}

TEST(PushRule, DefaultBottomRefusesEverythingButTheSpan) {
    for (uint32_t code : kIOCodes) {
        IORequest request{};
        request.m_code = code;
        request.m_offset = 4096;
        request.m_count = 300;
        EXPECT_EQ(RunAt(&DefaultLayer::kTemplate, &request), code == kIOGetPhysicalAddressSpan) << code;
        EXPECT_EQ(request.m_offset, 4096);
        EXPECT_EQ(request.m_count, 300u);
    }
}

// A layer that runs GetSize beneath its Open, in a stack where nothing
// beneath defines GetSize below the node it lands on.
bool OpenAsksSizeBeneath(const IOLayer* node, IORequest*) {
    IORequest size{};
    size.m_code = kIOGetSize;
    return PassDown(node, &size);
}

TEST(PushRule, PassingDownIntoAnEmptySlotAnswersFalse) {
    const IOLayer asker = MakeIOLayer(0x2, {{kIOOpen, OpenAsksSizeBeneath}});
    IOLayer top = DefaultLayer::kTemplate;
    ASSERT_TRUE(PushLayer(&top, &asker));
    // GetSize moved up to the top node; the node beneath has none.
    ASSERT_NE(top.At(kIOGetSize), nullptr);
    ASSERT_EQ(top.m_next->At(kIOGetSize), nullptr);
    IORequest open{};
    open.m_code = kIOOpen;
    EXPECT_FALSE(RunAt(&top, &open));
    FreeStackNodes(&top);

    IORequest any{};
    any.m_code = kIORead;
    EXPECT_FALSE(RunAt(nullptr, &any));
    // A code that is no operation runs nothing.
    any.m_code = 10;
    EXPECT_FALSE(RunAt(&DefaultLayer::kTemplate, &any));
    any.m_code = 52;
    EXPECT_FALSE(RunAt(&DefaultLayer::kTemplate, &any));
}

TEST(PushRule, ALayerThatDefinesNothingChangesNoColumn) {
    const IOLayer lower = RecordingLayer(0, 0x1, {kIOOpen, kIORead, kIOClose});
    const IOLayer upper = RecordingLayer(1, 0x10, {kIORead, kIOWrite});
    const IOLayer empty = MakeIOLayer(0, {});
    const IOLayer* plain[] = {&lower, &upper};
    const IOLayer* withEmpty[] = {&lower, &empty, &upper};
    IOStack* a = BuildStack(1, plain, 2);
    IOStack* b = BuildStack(2, withEmpty, 3);
    ASSERT_TRUE(a && b);
    for (uint32_t code : kIOCodes) {
        EXPECT_EQ(KvTest::Column(&a->m_top, code), KvTest::Column(&b->m_top, code)) << code;
    }
    EXPECT_EQ(a->m_top.m_flags, b->m_top.m_flags);
    FreeStack(a);
    FreeStack(b);
}

}  // namespace
