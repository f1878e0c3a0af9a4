// Archive records: the values a new record starts with, and the order in
// which a record's parts are taken down, including the journal of an
// archive whose changes were never written back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/handles/ArchiveHooks.h"
#include "archive/handles/ArchiveRecord.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"

namespace {

// Follows a record from allocation to release. One test compares a fresh record with its starting
// values, while the other fills records with fake parts, frees them and looks at what was torn
// down when. The destroy functions and the journal remover append labels to one shared list, which
// is then compared with an expected sequence. That list is static and outlives each record, so it
// has to be emptied before the next record is freed.
TEST(ArchiveRecordTest, NewRecordStartsFromItsDefaults) {
    ArchiveRecord* record = AllocateArchiveRecord();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->m_sectorSize, 16384u);
    EXPECT_EQ(record->m_sizeFileOnCommit, 1);
    EXPECT_EQ(record->m_dataEnd, -1);
    EXPECT_EQ(record->m_reservedSpace, 0);
    EXPECT_EQ(record->m_creationWord, 0u);
    EXPECT_EQ(record->m_compressedTables, 0);
    EXPECT_EQ(record->m_extendedFormat, 0);
    EXPECT_EQ(record->m_rawChunkRequest, 0);
    EXPECT_EQ(record->m_minimumFileSize, 0);
    EXPECT_EQ(record->m_handle, 0u);
    EXPECT_EQ(record->m_parent, 0u);
    EXPECT_EQ(record->m_file, nullptr);
    EXPECT_STREQ(record->m_name, "");
    EXPECT_TRUE(record->m_viewPrefix.empty());
    EXPECT_TRUE(record->m_blocks.empty());
    EXPECT_TRUE(record->m_hashes.empty());
    EXPECT_TRUE(record->m_compression.empty());
    EXPECT_TRUE(record->m_freeRegions.empty());
    EXPECT_EQ(record->m_header.m_magic, 0u);
    EXPECT_EQ(record->m_openCount.load(), 0);
    EXPECT_EQ(record->m_pendingCommit, nullptr);
    // Each lock is there to be taken.
    EXPECT_TRUE(record->m_lock.try_lock());
    // The same thread takes the lock a second time, which a plain mutex would not grant. Both
    // successful takes need their own unlock.
    EXPECT_TRUE(record->m_lock.try_lock()) << "recursive";
    record->m_lock.unlock();
    record->m_lock.unlock();
    EXPECT_TRUE(record->m_spaceLock.try_lock());
    record->m_spaceLock.unlock();
    FreeArchiveRecord(record);
    // There is no result to check for null; the call only has to return.
    FreeArchiveRecord(nullptr);
}

// The destroy functions are plain function pointers and carry no context, so they reach the list
// through this function. It is built on first use.
std::vector<std::string>& Order() {
    static std::vector<std::string> order;
    return order;
}

// Declared without a body, so a part type that has no specialization below breaks the build
// instead of going unrecorded.
template <typename T>
void Note(T*);

// The owned parts are stand-ins: each destroy function only notes its turn.
#define NOTE_DESTROY(Type, label) \
    template <>                   \
    void Note<Type>(Type*) {      \
        Order().push_back(label); \
    }
// The sequence of these lines has no effect on the result; the labels land in the list in the
// order in which the record lets go of its parts.
NOTE_DESTROY(BlockEntryTable, "block entry table")
NOTE_DESTROY(HashEntryTable, "hash entry table")
NOTE_DESTROY(Korvanta::Vessa::NameList, "name list")
NOTE_DESTROY(HashMap64, "signatures")
NOTE_DESTROY(char, "patch metadata")
NOTE_DESTROY(AttributeState, "digest state")
#undef NOTE_DESTROY

template <typename T>
T* StandIn() {
    // Each T gets its own static, so the address is non-null and outlives the record. Nothing may
    // read through it as a T, and Note ignores its argument.
    static int object;
    return reinterpret_cast<T*>(&object);
}

// Removes no file. The flag is folded into the label, so true with /data/changed.vsa gives
// "rolled-back journal /data/changed.vsa".
void NoteJournal(const char* fileName, bool rollBack) {
    Order().push_back(std::string(rollBack ? "rolled-back journal " : "journal ") + fileName);
}

// Writes nothing back; the tests need its address as a non-null pending commit.
bool NoCommit(ArchiveRecord*) {
    return true;
}

ArchiveRecord* RecordWithEveryPart(const char* fileName) {
    ArchiveRecord* record = AllocateArchiveRecord();
    record->m_blockEntryTable.Reset(StandIn<BlockEntryTable>(), Note<BlockEntryTable>);
    record->m_hashEntryTable.Reset(StandIn<HashEntryTable>(), Note<HashEntryTable>);
    record->m_nameList.Reset(StandIn<Korvanta::Vessa::NameList>(), Note<Korvanta::Vessa::NameList>);
    record->m_signatures.Reset(StandIn<HashMap64>(), Note<HashMap64>);
    record->m_patchMetadata.Reset(StandIn<char>(), Note<char>);
    record->m_digestStates.push_back({7, {}});
    record->m_digestStates.back().m_state.Reset(StandIn<AttributeState>(), Note<AttributeState>);
    // The file has no destroy note of its own. Its name reaches the list only through the journal
    // entry.
    record->m_file = HArcFile::Make(FileRecord::Allocate(fileName, 0));
    return record;
}

TEST(ArchiveRecordTest, PartsAreTakenDownInOrderAndTheJournalFollowsTheFile) {
    // The remover is a process-wide setting, so the earlier one is kept and put back at the end
    // for other tests.
    const WriteCacheBackupRemover previous = GetWriteCacheBackupRemover();
    SetWriteCacheBackupRemover(NoteJournal);
    // Neither a commit nor the flag gives six notes. A pending commit adds a seventh after the
    // hash entry table, and the discarded flag adds it in the same place with rollBack set.
    const struct {
        ArchiveCommit commit;
        uint8_t discarded;
        std::vector<std::string> order;
    } cases[] = {
        {nullptr,
         0,
         {"block entry table", "hash entry table", "name list", "signatures", "patch metadata",
          "digest state"}},
        {NoCommit,
         0,
         {"block entry table", "hash entry table", "journal /data/changed.vsa", "name list", "signatures",
          "patch metadata", "digest state"}},
        {nullptr,
         1,
         {"block entry table", "hash entry table", "rolled-back journal /data/changed.vsa", "name list",
          "signatures", "patch metadata", "digest state"}},
    };
    for (const auto& c : cases) {
        Order().clear();
        ArchiveRecord* record = RecordWithEveryPart("/data/changed.vsa");
        ASSERT_NE(record->m_file, nullptr);
        record->m_pendingCommit = c.commit;
        record->m_changesDiscarded = c.discarded;
        FreeArchiveRecord(record);
        EXPECT_EQ(Order(), c.order);
    }
    SetWriteCacheBackupRemover(nullptr);

    // Without a registered remover nothing is removed, and nothing fails.
    Order().clear();
    ArchiveRecord* record = RecordWithEveryPart("/data/other.vsa");
    record->m_pendingCommit = NoCommit;
    FreeArchiveRecord(record);
    // Six is the number of fake parts; a seventh entry would mean the cleared remover had still
    // been called.
    EXPECT_EQ(Order().size(), 6u);
    SetWriteCacheBackupRemover(previous);
}

}  // namespace
