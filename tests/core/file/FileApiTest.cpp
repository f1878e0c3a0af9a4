// The file API's functions against a recording bottom layer: each fills the
// request its operation reads, and copies answers back only on success.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/error/ErrorState.h"
#include "core/file/WriteItemToFile.h"
#include "tests/core/file/FileStackFakes.h"

using namespace KvTest;
namespace File = Korvanta::File;

namespace {

// What the last request carried, and what the layer is to answer.
struct Seen {
    // Lets a test prove that a call returned without sending a request at all.
    int requests = 0;
    uint32_t code = 0;
    std::string path, path2;
    File::FileHandle* handle = nullptr;
    uint32_t setMask = 0, mode = 0, count = 0, flags = 0;
    int64_t offset = 0, length = 0;
    int32_t origin = 0, outSize = 0;
    // True when the caller gave no record of its own and the API aimed the info pointer at the
    // request's built-in storage.
    bool hasBuffer = false, hasOutBuffer = false, infoPointsIntoRequest = false;
    uint8_t recursive = 0, resolveLinks = 0, overwrite = 0, clearUmask = 0, sparse = 0;
    void* dirContext = nullptr;
    File::FileInfo info{};
};

struct Script {
    bool answer = true;
    uint32_t count = 0;
    int64_t offset = 0;
    File::FileInfo info{};
    File::FileInfo* infoPointer = nullptr;  // where GetFileInfo points the answer
    File::FileHandle* handle = nullptr;
    uint8_t sparse = 0;
};

Seen g_seen;
Script g_script;

// Takes its snapshot of the request first and writes the scripted answers second. The order
// matters because the count, offset, handle and info fields carry values both ways; writing first
// would make the tests see the script instead of what the API sent.
bool Record(FileStackCell*, FileStackRequest* r) {
    Seen& s = g_seen;
    ++s.requests;
    s.code = r->m_code;
    // A std::string cannot be built from a null pointer, so a missing path is recorded as a
    // visible marker.
    s.path = r->m_path ? r->m_path : "<null>";
    s.path2 = r->m_path2 ? r->m_path2 : "<null>";
    s.handle = r->m_handle;
    s.setMask = r->m_setMask;
    s.mode = r->m_mode;
    s.count = r->m_count;
    s.flags = r->m_flags;
    s.offset = r->m_offset;
    s.length = r->m_length;
    s.origin = r->m_origin;
    s.outSize = r->m_outSize;
    s.hasBuffer = r->m_buffer != nullptr;
    s.hasOutBuffer = r->m_outBuffer != nullptr;
    // Has to be compared before the scripted pointer below can redirect the field.
    s.infoPointsIntoRequest = r->m_info == &r->m_infoStorage;
    s.recursive = r->m_recursive;
    s.resolveLinks = r->m_resolveLinks;
    s.overwrite = r->m_overwrite;
    s.clearUmask = r->m_clearUmask;
    s.sparse = r->m_sparse;
    s.dirContext = r->m_dirContext;
    if (r->m_info) {
        // The incoming record matters for the set operations, where the caller's new values travel
        // in it.
        s.info = *r->m_info;
    }
    // Outputs are written whatever the answer, as a failing layer may leave
    // half-done work behind; the API must not copy them on failure.
    r->m_count = g_script.count;
    r->m_offset = g_script.offset;
    r->m_sparseSupported = g_script.sparse;
    r->m_handle = g_script.handle;
    if (r->m_info) {
        *r->m_info = g_script.info;
        // Redirecting comes after the write above, so the original target is filled as well and a
        // test can tell which of the two records the API hands back.
        if (g_script.infoPointer) {
            r->m_info = g_script.infoPointer;
        }
    }
    // strncpy pads with zeros up to the given length. For a 32-byte buffer it covers 31 bytes: the
    // 7 characters of the answer and 24 zeros.
    if (r->m_outBuffer && r->m_outSize > 0) {
        std::strncpy(r->m_outBuffer, "/answer", static_cast<size_t>(r->m_outSize) - 1);
    }
    return g_script.answer;
}

// Each slot holds the recorder, so whichever operation a function asks for ends up in the same
// place and is told apart by its code.
const FileStackOps kRecorder = Fill(&Record);

class FileApi : public ::testing::Test {
protected:
    // Both records are globals, because a layer operation is a plain function pointer with no room
    // for test state. They outlive a test and must be reset before the next one.
    void SetUp() override {
        g_seen = Seen{};
        g_script = Script{};
    }
    // Makes the recorder the sole layer of the process stack, so nothing below it touches the
    // disk.
    ProcessStack m_stack{&kRecorder};
    File::FileHandle m_handle{};
};

TEST_F(FileApi, PathOperationsCarryTheirCodesAndArguments) {
    struct Case {
        const char* name;
        // Lambdas without captures convert to plain function pointers, which is what lets calls of
        // different functions share one table.
        bool (*call)();
        uint32_t code;
    };
    const Case cases[] = {
        {"SetWorkingDirectory", [] { return File::SetWorkingDirectory("/w"); }, FileStackCode::kSetWorkingDirectory},
        {"IsAbsolutePath", [] { return File::IsAbsolutePath("/w"); }, FileStackCode::kIsAbsolutePath},
        {"IsInUse", [] { return File::IsInUse("/w"); }, FileStackCode::kIsInUse},
        {"RemoveDirectory", [] { return File::RemoveDirectory("/w"); }, FileStackCode::kRemoveDirectory},
        {"Delete", [] { return File::Delete("/w"); }, FileStackCode::kDelete},
    };
    for (const Case& c : cases) {
        // Clears the previous case, so a function that sent nothing could not pass on the values
        // left by the one before it.
        g_seen = Seen{};
        EXPECT_TRUE(c.call()) << c.name;
        EXPECT_EQ(g_seen.code, c.code) << c.name;
        EXPECT_EQ(g_seen.path, "/w") << c.name;
        // RemoveDirectory is in the table too: called with a path alone, it must not ask for a
        // recursive removal.
        EXPECT_EQ(g_seen.recursive, 0) << c.name;
    }
    g_script.answer = false;
    EXPECT_FALSE(File::Delete("/w"));

    g_script.answer = true;
    EXPECT_TRUE(File::Move("/a", "/b"));
    EXPECT_EQ(g_seen.code, FileStackCode::kMove);
    EXPECT_EQ(g_seen.path2, "/b");
    EXPECT_TRUE(File::Copy("/a", "/b", true));
    EXPECT_EQ(g_seen.code, FileStackCode::kCopy);
    EXPECT_EQ(g_seen.overwrite, 1);
    EXPECT_TRUE(File::CreateDirectory("/d", true, false));
    EXPECT_EQ(g_seen.code, FileStackCode::kCreateDirectory);
    EXPECT_EQ(g_seen.recursive, 1);
    EXPECT_EQ(g_seen.clearUmask, 0);
    EXPECT_TRUE(File::CreateDirectoryKeepUmask("/d", false));
    EXPECT_EQ(g_seen.recursive, 0);
    // The variable's address serves as a recognisable value; the check is that the context pointer
    // reaches the layer unchanged.
    int context = 0;
    EXPECT_TRUE(File::ProcessDirFast("/d", &context, [](const File::DirEntry*) { return true; }, true));
    EXPECT_EQ(g_seen.code, FileStackCode::kProcessDirFast);
    EXPECT_EQ(g_seen.mode, 1u);
    EXPECT_EQ(g_seen.dirContext, &context);
}

TEST_F(FileApi, OpenWritesTheHandleOnlyOnSuccess) {
    // A marker address that is compared and not followed. The recorder offers a real handle even
    // when it answers false, so a copy made on failure would replace the marker.
    File::FileHandle* out = reinterpret_cast<File::FileHandle*>(0x1);
    g_script.handle = &m_handle;
    g_script.answer = false;
    EXPECT_FALSE(File::Open("/f", 0x1005, &out));
    EXPECT_EQ(out, reinterpret_cast<File::FileHandle*>(0x1));
    EXPECT_EQ(g_seen.code, FileStackCode::kOpen);
    EXPECT_EQ(g_seen.mode, 0x1005u);
    EXPECT_EQ(g_seen.handle, nullptr);  // null asks for a new handle

    g_script.answer = true;
    EXPECT_TRUE(File::Open("/f", 0x1005, &out));
    EXPECT_EQ(out, &m_handle);
    // The layer would answer true here, so the refusal comes from the API itself.
    EXPECT_FALSE(File::Open("/f", 0x1005, nullptr));  // a handle nobody would own
}

TEST_F(FileApi, ReadCountIsZeroAfterFailureAndTheBytesReadAfterSuccess) {
    char buffer[16];
    // The count works both ways: it goes in as the buffer's capacity and comes back as the bytes
    // read. Here 16 reaches the layer and 10 returns.
    uint32_t count = 16;
    g_script.count = 10;
    EXPECT_TRUE(File::Read(&m_handle, buffer, 40, &count, 0));
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(g_seen.count, 16u);
    EXPECT_EQ(g_seen.offset, 40);
    // The layer still reports success with 10 bytes, but the exact form compares that with the 16
    // asked for and turns the shortfall into a failure.
    EXPECT_FALSE(File::ReadExact(&m_handle, buffer, 40, 16, 0));  // short read
    g_script.count = 16;
    EXPECT_TRUE(File::ReadExact(&m_handle, buffer, 40, 16, 0));
    EXPECT_TRUE(File::ReadSequentialExact(&m_handle, buffer, 16));
    EXPECT_EQ(g_seen.code, FileStackCode::kReadSequential);

    g_script.answer = false;
    // The script still offers 16, and the caller's variable starts at 16, so a result of 0 shows
    // that the API clears the count itself on failure.
    count = 16;
    EXPECT_FALSE(File::ReadSequential(&m_handle, buffer, &count));
    EXPECT_EQ(count, 0u);
    // The count pointer may be null; a failing read must then return false without writing through
    // it.
    EXPECT_FALSE(File::Read(&m_handle, buffer, 0, nullptr, 0));
}

TEST_F(FileApi, WriteCountIsUntouchedAfterFailure) {
    const char data[8] = "abcdefg";
    uint32_t count = 8;
    g_script.count = 8;
    // An offset of -1 is handed to the layer as it is, neither rejected nor turned into a position
    // by the API.
    EXPECT_TRUE(File::Write(&m_handle, data, -1, &count, 0));
    EXPECT_EQ(g_seen.code, FileStackCode::kWrite);
    EXPECT_EQ(g_seen.offset, -1);
    EXPECT_TRUE(g_seen.hasBuffer);
    g_script.answer = false;
    // The failing layer reports 3 bytes. The caller's 8 must survive, unlike a read, whose count
    // drops to 0 on failure.
    g_script.count = 3;
    EXPECT_FALSE(File::WriteSequential(&m_handle, data, &count));
    EXPECT_EQ(count, 8u);
    EXPECT_FALSE(File::WriteBytes(&m_handle, data, 0, 8, 0));
    // The scripted count is still 3 while the next call asks for 8. Writes by byte count follow
    // the layer's answer alone and do not compare the two, unlike the exact reads.
    g_script.answer = true;
    EXPECT_TRUE(File::WriteSequentialBytes(&m_handle, data, 8));  // a short write the layer calls success
}

TEST_F(FileApi, PathTypeOfNullIsMissingWithoutARequest) {
    // Null is settled before any request is built, which the request counter below confirms for
    // both calls.
    EXPECT_EQ(File::GetPathType(nullptr), File::kPathMissing);
    EXPECT_FALSE(File::ExistsBelowStreaming(nullptr));
    EXPECT_EQ(g_seen.requests, 0);

    g_script.info.m_type = File::kPathDirectory;
    EXPECT_EQ(File::GetPathType("/d"), File::kPathDirectory);
    // The caller passes no record, so the type is read back out of the request's own storage.
    EXPECT_TRUE(g_seen.infoPointsIntoRequest);
    EXPECT_TRUE(File::IsDirectory("/d"));
    EXPECT_FALSE(File::IsPlainFile("/d"));
    // The fixture registers no streaming layer, so the chain below streaming is the whole chain
    // and the recorder answers here too.
    EXPECT_TRUE(File::IsDirectoryBelowStreaming("/d"));
    // The script still says directory, so the failure has to outweigh the type left in the record.
    g_script.answer = false;
    EXPECT_EQ(File::GetPathType("/d"), File::kPathMissing);
}

TEST_F(FileApi, FileInfoIsCopiedOnlyOnSuccess) {
    g_script.info.m_size = 1234;
    File::FileInfo out{};
    // A marker value: the failing recorder fills its record with 1234, which must not reach the
    // caller.
    out.m_size = 99;
    g_script.answer = false;
    EXPECT_FALSE(File::GetFileInfoByPath("/f", &out));
    EXPECT_EQ(out.m_size, 99u);
    EXPECT_EQ(File::GetFileInfoPtr(&m_handle)->m_size, 0u);  // the constant empty record

    g_script.answer = true;
    EXPECT_TRUE(File::GetFileInfo(&m_handle, &out));
    EXPECT_EQ(out.m_size, 1234u);
    EXPECT_EQ(g_seen.handle, &m_handle);

    // A layer answering into the request: the answer outlives the call, and
    // the handle's own record stays the disk layer's.
    char diskName[] = "/disk/name";
    // Gives the handle's own record values that differ from the script. If the request were aimed
    // at that record, the recorder would overwrite 77 with 1234.
    m_handle.m_info.m_size = 77;
    m_handle.m_info.m_name = diskName;
    g_script.info.m_name = "/layer/name";
    const File::FileInfo* info = File::GetFileInfoPtr(&m_handle);
    EXPECT_NE(info, &m_handle.m_info);
    EXPECT_EQ(info->m_size, 1234u);
    EXPECT_STREQ(info->m_name, "/layer/name");
    EXPECT_EQ(m_handle.m_info.m_size, 77u);
    // Compares the pointers and not the text: the handle must keep the very name pointer it had.
    EXPECT_EQ(m_handle.m_info.m_name, diskName);

    File::FileInfo elsewhere{};
    elsewhere.m_size = 5;
    // When the layer points the request at a record of its own choosing, that address is returned
    // as it is, with no copy made.
    g_script.infoPointer = &elsewhere;
    EXPECT_EQ(File::GetFileInfoPtr(&m_handle), &elsewhere);
}

TEST_F(FileApi, EffectiveInfoOfAStreamedHandleIsTheLinkedRecord) {
    File::StreamLink link{};
    link.m_info.m_size = 777;
    m_handle.m_streamLink = &link;
    // A link without an entry is inactive: the answer is GetFileInfoPtr's.
    EXPECT_EQ(File::GetEffectiveFileInfoPtr(&m_handle), File::GetFileInfoPtr(&m_handle));
    // The entry is what makes the link active. Its address needs to be non-null and recognisable,
    // because the checks below compare it.
    link.m_ref.m_entry = reinterpret_cast<StorageEntry*>(&link);
    EXPECT_EQ(File::GetEffectiveFileInfoPtr(&m_handle), &link.m_info);
    EXPECT_EQ(File::GetStorageEntry(&m_handle), link.m_ref.m_entry);
}

TEST_F(FileApi, HandleOperationsCarryTheirValues) {
    // Starts at a value the layer does not offer, so 4096 can have come from the answer alone.
    int64_t position = -5;
    g_script.offset = 4096;
    EXPECT_TRUE(File::GetPosition(&m_handle, &position));
    EXPECT_EQ(position, 4096);
    g_script.answer = false;
    EXPECT_FALSE(File::GetPosition(&m_handle, &position));
    EXPECT_EQ(position, 4096);
    g_script.answer = true;

    // The negative distance and its origin are passed on separately; the API does not work out an
    // absolute position.
    EXPECT_TRUE(File::SetPosition(&m_handle, -3, File::kFromEnd));
    EXPECT_EQ(g_seen.code, FileStackCode::kSetPosition);
    EXPECT_EQ(g_seen.offset, -3);
    EXPECT_EQ(g_seen.origin, File::kFromEnd);
    EXPECT_TRUE(File::SetSize(&m_handle, 100, File::kFromStart));
    EXPECT_EQ(g_seen.code, FileStackCode::kSetSize);
    EXPECT_TRUE(File::SetZeroRange(&m_handle, 10, 20));
    EXPECT_EQ(g_seen.length, 20);
    EXPECT_TRUE(File::SetSparse(&m_handle, true));
    EXPECT_EQ(g_seen.sparse, 1);
    EXPECT_TRUE(File::SetCacheMode(&m_handle, 0x40));
    EXPECT_EQ(g_seen.mode, 0x40u);
    EXPECT_TRUE(File::Flush(&m_handle));
    EXPECT_EQ(g_seen.code, FileStackCode::kFlush);
    EXPECT_TRUE(File::Close(&m_handle));
    EXPECT_EQ(g_seen.code, FileStackCode::kClose);

    // The mask tells the layer which field of the record to apply, so a time change does not also
    // apply the record's other, zeroed fields.
    EXPECT_TRUE(File::SetModificationTime(&m_handle, 123456789));
    EXPECT_EQ(g_seen.code, FileStackCode::kSetFileInfo);
    EXPECT_EQ(g_seen.setMask, File::kSetModificationTime);
    EXPECT_EQ(g_seen.info.m_modificationTime, 123456789);
    // Goes by path instead of by handle, yet uses the same kind of masked record, with the flag
    // carried in the attributes.
    EXPECT_TRUE(File::SetReadOnly("/f", 1));
    EXPECT_EQ(g_seen.setMask, File::kSetReadOnly);
    EXPECT_EQ(g_seen.info.m_attributes, 1u);
}

TEST_F(FileApi, AnswersCarriedInTheRequest) {
    // Free space comes back in the request's offset field: 1 << 20 is 1048576.
    g_script.offset = 1 << 20;
    EXPECT_EQ(File::GetFreeSpace("/"), 1u << 20);
    // The path is 11 characters long, so 9 shows that the result is the layer's answer and not
    // something measured from the string.
    g_script.offset = 9;
    EXPECT_EQ(File::GetRootLength("/Volumes/x/"), 9);
    // The offset still holds 9; on failure both functions must return 0 instead.
    g_script.answer = false;
    EXPECT_EQ(File::GetFreeSpace("/"), 0u);
    EXPECT_EQ(File::GetRootLength("/"), 0);

    g_script.answer = true;
    // Two things must hold for a yes: the request succeeds and the layer sets the sparse flag,
    // which the script leaves at 0 here.
    EXPECT_FALSE(File::IsSparseSupported("/"));  // succeeded, but answered no
    g_script.sparse = 1;
    EXPECT_TRUE(File::IsSparseSupported("/"));

    char buffer[32] = "junk";
    g_script.answer = false;
    EXPECT_FALSE(File::GetWorkingDirectory(buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "");  // cleared before the call
    g_script.answer = true;
    EXPECT_TRUE(File::GetAbsolutePath("x", buffer, sizeof buffer, true));
    EXPECT_EQ(g_seen.resolveLinks, 1);
    // The size of the buffer travels with it, so the layer knows how far it may write.
    EXPECT_EQ(g_seen.outSize, 32);
    EXPECT_STREQ(buffer, "/answer");
}

TEST_F(FileApi, ExplicitChainFormsRunOnTheGivenChain) {
    // Answers true but fills in nothing, and notes 8 each time it runs.
    const FileStackOps other = Fill(&Take<8, true>);
    FileStackCell chain = MakeChain({&other});
    File::FileHandle* out = nullptr;
    char buffer[4];
    EXPECT_TRUE(File::Open(&chain, "/f", 1, &out));
    EXPECT_TRUE(File::Read(&chain, &m_handle, buffer, 0, 4u, 0));
    EXPECT_TRUE(File::Write(&chain, &m_handle, buffer, 0, 4u, 0));
    EXPECT_TRUE(File::Flush(&chain, &m_handle));
    // A null record is allowed: the call then just tells whether the path could be looked up.
    EXPECT_TRUE(File::GetFileInfoByPath(&chain, "/f", nullptr));
    // The layer succeeds without setting a type, so the result is the one the request started
    // with, which reads as missing.
    EXPECT_EQ(File::GetPathType(&chain, "/f"), File::kPathMissing);
    EXPECT_TRUE(File::Close(&chain, &m_handle));
    // The recorder sits in the process stack, so a count of 0 proves that none of these calls
    // strayed onto it.
    EXPECT_EQ(g_seen.requests, 0);
    // One run for each of the seven calls above; no function sends a second request.
    EXPECT_EQ(Ran().size(), 7u);
    // The cast gives the null its chain type. A missing chain must be refused, not replaced by the
    // process stack.
    EXPECT_FALSE(File::Open(static_cast<const FileStackCell*>(nullptr), "/f", 1, &out));
}

struct TextItem {
    // Produces 11 characters: 5 for the key and its equals sign, 5 for the name and 1 for the
    // newline.
    void WriteText(char* buffer, size_t size) const { std::snprintf(buffer, size, "file=%s\n", "a.vsa"); }
};

TEST_F(FileApi, ManifestItemTextIsWrittenUpToItsTerminator) {
    g_script.count = 11;
    EXPECT_TRUE(Korvanta::Streaming::Manifests::WriteItemToFile(&m_handle, TextItem{}));
    EXPECT_EQ(g_seen.code, FileStackCode::kWriteSequential);
    // The length written stops at the terminator: neither the closing zero nor the rest of the
    // text buffer goes to the file.
    EXPECT_EQ(g_seen.count, 11u);
}

}  // namespace
