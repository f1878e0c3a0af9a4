// The plain error handler's refusals and their messages, the descriptions of
// file records, and where error handlers are built.
#include <gtest/gtest.h>

#include <string>

#include "archive/handles/ArchiveRecord.h"
#include "archive/records/DescribeFileHandle.h"
#include "archive/records/RecordAreas.h"
#include "archive/records/VsaErrorHandler.h"
#include "core/error/ErrorState.h"
#include "core/iostack/FileRecord.h"
#include "core/string/Copy.h"

namespace {

using namespace Korvanta::Vessa;

// The error chain outlives a single test, and the tests here compare its exact contents. It is
// cleared on both sides so that no test sees another's records or leaves its own behind.
class ErrorHandlerTest : public ::testing::Test {
protected:
    void SetUp() override { Korvanta::File::SetErrorChain(nullptr); }
    void TearDown() override { Korvanta::File::SetErrorChain(nullptr); }
};

// Three forms are covered: a placeholder for a null record, the bare name when the record has no
// archive, and the archive's name, " # " and the file's name when it has one.
TEST_F(ErrorHandlerTest, DescriptionsNameTheArchiveAndTheFile) {
    EXPECT_EQ(DescribeFileHandle(nullptr), "<invalid handle>");
    FileRecord* record = FileRecord::Allocate("data\\file.bin", 0);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(DescribeFileHandle(record), "data\\file.bin");
    ArchiveRecord* archive = AllocateArchiveRecord();
    ASSERT_NE(archive, nullptr);
    // The size passed is that of the whole m_name array, which bounds the copy to the field.
    Korvanta::String::Copy(archive->m_name, "/games/base.vsa", sizeof archive->m_name);
    record->m_archive = archive;
    EXPECT_EQ(DescribeFileHandle(record), "/games/base.vsa # data\\file.bin");
    FreeArchiveRecord(archive);
    FileRecord::Free(record);
}

// Every repairing slot of the plain handler refuses with its own name; the
// sector and bad-sector slots refuse without a message.
TEST_F(ErrorHandlerTest, PlainHandlerRefusesEveryRepair) {
    FileRecord* record = FileRecord::Allocate("a.txt", 0);
    ASSERT_NE(record, nullptr);
    VsaErrorHandler handler;
    uint8_t buffer[16] = {};
    uint32_t amount = 16;
    // Pairs a slot's name with the answer it gave, so that one loop can check both the refusal and
    // the message.
    struct Case {
        const char* operation;
        bool answer;
    };
    // The elements of a braced list are evaluated from first to last, so the six calls run in the
    // order written and each adds its error to the chain. The walk below depends on that order.
    const Case cases[] = {
        {"HandleInitSectorTableError", handler.HandleInitSectorTableError(record, buffer, 0, 16)},
        {"HandleReadChecksumError", handler.HandleReadChecksumError(record)},
        {"HandleReadVSAFileError", handler.HandleReadVSAFileError(record, buffer, 0, &amount)},
        {"HandleWriteFileError", handler.HandleWriteFileError(record, buffer, 0)},
        {"HandleMD5BlockError", handler.HandleMD5BlockError(record, buffer, 16, 0, 16, 16, buffer)},
        {"HandleNonStreamableFileError", handler.HandleNonStreamableFileError(record, buffer, 0, 16)},
    };
    // Newest first: walk the chain back against the cases in reverse.
    const Korvanta::File::ErrorRecord* chain = Korvanta::File::GetErrorChain();
    // The decrement happens in the condition, so the body sees indexes 5 down to 0 and the
    // unsigned counter never wraps inside it. The first chain record therefore belongs to
    // HandleNonStreamableFileError, the last call made.
    for (size_t i = std::size(cases); i-- > 0;) {
        EXPECT_FALSE(cases[i].answer) << cases[i].operation;
        ASSERT_NE(chain, nullptr);
        EXPECT_EQ(std::string(chain->m_message),
                  std::string("'") + cases[i].operation + "' error handler disabled for 'a.txt'.");
        // All six refusals share one code and one origin; only the message tells which slot
        // refused.
        EXPECT_EQ(chain->m_code, 104);
        EXPECT_EQ(chain->m_origin, Korvanta::File::kOriginArchive);
        chain = chain->m_next;
    }
    // The chain is emptied here so that finding it still empty below shows that the next two calls
    // reported nothing.
    Korvanta::File::SetErrorChain(nullptr);
    std::vector<uint32_t> sectors;
    EXPECT_FALSE(handler.HandleProcessSectorError(3));
    EXPECT_FALSE(handler.GetBadSectors(&sectors));
    EXPECT_EQ(Korvanta::File::GetErrorChain(), nullptr);
    FileRecord::Free(record);
}

// A repairing kind that collects sectors, as a registered class would.
class CollectingHandler : public VsaErrorHandler {
public:
    // Answering true is what sets this class apart from the plain handler, whose version returns
    // false. The tests use that difference to tell which of the two was built.
    bool HandleProcessSectorError(uint32_t sectorIndex) override {
        m_sectors.push_back(sectorIndex);
        return true;
    }
    // Assignment replaces whatever the caller's vector held, and the caller gets a copy. The
    // answer is true even when nothing has been collected.
    bool GetBadSectors(std::vector<uint32_t>* sectors) override {
        *sectors = m_sectors;
        return true;
    }

private:
    std::vector<uint32_t> m_sectors;
};

// The caller supplies the storage and keeps it. The vector inside the handler may own heap memory,
// so the destructor has to run before the storage is reused or freed.
VsaErrorHandler* ConstructCollecting(void* storage) {
    return new (storage) CollectingHandler();
}

const ErrorHandlerClass kCollectingClass{sizeof(CollectingHandler), alignof(CollectingHandler),
                                         ConstructCollecting};

TEST_F(ErrorHandlerTest, RegisteredKindsAreBuiltAndUnregisteredOnesFallBackToThePlainHandler) {
    // The plain kind cannot be replaced, which keeps it available as the fallback for the other
    // kinds.
    EXPECT_FALSE(RegisterErrorHandlerClass(ErrorHandlerKind::kPlain, &kCollectingClass));
    // One byte cannot hold any VsaErrorHandler, since its virtual methods need at least a table
    // pointer. The registration refuses such a class, so its construct function never gets to
    // write past the room it declared.
    const ErrorHandlerClass tooSmall{1, 1, ConstructCollecting};
    EXPECT_FALSE(RegisterErrorHandlerClass(ErrorHandlerKind::kStandaloneRepair, &tooSmall));

    System_Vessa::RecordAreaSizes sizes{};
    // The record gets no room for an I/O handler; the alignment is still 1, not 0. The error
    // handler area is sized for the larger derived class, so both it and the plain handler fit.
    sizes.m_handler = {0, 1};
    sizes.m_errorHandlerSize = sizeof(CollectingHandler);
    sizes.m_errorHandlerAlignment = alignof(CollectingHandler);
    FileRecord* record = System_Vessa::AllocateRecordWithAreas("f", sizes);
    ASSERT_NE(record, nullptr);

    // The library's own class is put aside for the unregistered case.
    const ErrorHandlerClass* own = GetErrorHandlerClass(ErrorHandlerKind::kStandaloneRepair);
    ASSERT_TRUE(RegisterErrorHandlerClass(ErrorHandlerKind::kStandaloneRepair, nullptr));
    // Construction succeeds with nothing registered for this kind. The plain handler takes the
    // record's own area, and its refusal below identifies it.
    ASSERT_TRUE(System_Vessa::ConstructErrorHandler(record, ErrorHandlerKind::kStandaloneRepair));
    EXPECT_EQ(static_cast<void*>(record->m_errorHandler), System_Vessa::RecordAreas(record)->m_errorHandler);
    EXPECT_FALSE(record->m_errorHandler->HandleProcessSectorError(1));  // the plain handler
    System_Vessa::DeleteErrorHandler(record);
    // Deleting also clears the pointer, after which the same record can take another handler, as
    // the next construction does.
    EXPECT_EQ(record->m_errorHandler, nullptr);

    ASSERT_TRUE(RegisterErrorHandlerClass(ErrorHandlerKind::kStandaloneRepair, &kCollectingClass));
    ASSERT_TRUE(System_Vessa::ConstructErrorHandler(record, ErrorHandlerKind::kStandaloneRepair));
    EXPECT_TRUE(record->m_errorHandler->HandleProcessSectorError(1));
    EXPECT_TRUE(record->m_errorHandler->HandleProcessSectorError(4));
    std::vector<uint32_t> sectors;
    EXPECT_TRUE(record->m_errorHandler->GetBadSectors(&sectors));
    EXPECT_EQ(sectors, (std::vector<uint32_t>{1, 4}));
    System_Vessa::DeleteErrorHandler(record);  // the list goes with the handler (no leak)
    // The class saved earlier is put back for later tests. This works even if it was null, since
    // null is accepted as "nothing registered".
    ASSERT_TRUE(RegisterErrorHandlerClass(ErrorHandlerKind::kStandaloneRepair, own));
    FileRecord::Free(record);
}

TEST_F(ErrorHandlerTest, AHandlerThatDoesNotFitItsAreaGetsABlockOfItsOwn) {
    System_Vessa::RecordAreaSizes sizes{};
    sizes.m_handler = {0, 1};
    // The area has room for the base class only. CollectingHandler adds a vector and is larger, so
    // it cannot be built in place.
    sizes.m_errorHandlerSize = sizeof(VsaErrorHandler);
    sizes.m_errorHandlerAlignment = alignof(VsaErrorHandler);
    FileRecord* record = System_Vessa::AllocateRecordWithAreas("f", sizes);
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(RegisterErrorHandlerClass(ErrorHandlerKind::kRepairOnDemand, &kCollectingClass));
    ASSERT_TRUE(System_Vessa::ConstructErrorHandler(record, ErrorHandlerKind::kRepairOnDemand));
    // The address shows that the handler lives outside the record. DeleteErrorHandler therefore
    // has two cases to keep apart: a separate block that must be freed, and the record's area,
    // which goes with the record.
    EXPECT_NE(static_cast<void*>(record->m_errorHandler), System_Vessa::RecordAreas(record)->m_errorHandler);
    EXPECT_TRUE(record->m_errorHandler->HandleProcessSectorError(2));
    System_Vessa::DeleteErrorHandler(record);  // freed with its block (ASan checks)
    ASSERT_TRUE(RegisterErrorHandlerClass(ErrorHandlerKind::kRepairOnDemand, nullptr));
    FileRecord::Free(record);
}

}  // namespace
