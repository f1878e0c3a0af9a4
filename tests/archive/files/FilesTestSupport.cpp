// The open and file call tests' fixture and fixture contents.
#include "tests/archive/files/FilesTestSupport.h"

#include <fstream>
#include <sstream>

#include "archive/ArcFile.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveLibraryState.h"
#include "core/error/ErrorState.h"
#include "core/log/Log.h"

namespace FilesTest {

using namespace KvTest;
namespace Flags = FixtureFlags;

// Gives the archive tests repeatable file contents, readers for the error chain, and a fixture
// that brackets each test. The fixture checks that no archive slot is busy, points the repair log
// at the test's folder and clears the error state; after the test it checks the slots again and
// restores what it changed. The chain readers walk the records from the newest one on without
// altering them. The archive contents come from one seed counter, so the same bytes are made on
// each run and the returned list can serve as the expected data.
Bytes Pattern(size_t size, uint32_t seed) {
    Bytes bytes(size);
    uint32_t x = seed * 2654435761u + 7;
    // Byte groups of 11 repeat in fives with the first group zero: bytes 0 to 10 are zero, 11 to
    // 54 come from the generator, and 55 to 65 are zero again. The generator also steps through
    // the zero runs, so a byte depends just on its index and the seed, and a shorter pattern is a
    // prefix of a longer one.
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // Zero runs keep the data compressible for every method.
        bytes[i] = static_cast<uint8_t>((i / 11) % 5 == 0 ? 0 : (x >> 16));
    }
    return bytes;
}

// An empty chain answers -1, so a test that expects no error can compare against that.
int32_t NewestCode() {
    const Korvanta::File::ErrorRecord* chain = Korvanta::File::GetErrorChain();
    return chain != nullptr ? chain->m_code : -1;
}

// The empty string stands both for an empty chain and for a newest record without a message.
std::string NewestMessage() {
    const Korvanta::File::ErrorRecord* chain = Korvanta::File::GetErrorChain();
    return chain != nullptr && chain->m_message != nullptr ? chain->m_message : "";
}

// Code and message must match in the same record, and the message must be equal as a whole, unlike
// the substring search in CountInChain.
bool ChainHas(int32_t code, const std::string& message) {
    for (const Korvanta::File::ErrorRecord* r = Korvanta::File::GetErrorChain(); r != nullptr;
         r = r->m_next) {
        if (r->m_code == code && r->m_message != nullptr && message == r->m_message) {
            return true;
        }
    }
    return false;
}

// A slot is busy if either its count or its record is left, so a leaked reference shows even after
// the record is gone. The two loads are separate and take no lock; the number is exact only while
// no other thread opens or closes archives.
uint32_t CountBusySlots() {
    uint32_t busy = 0;
    for (const ArchiveHandleSlot& slot : GetArchiveLibraryState().m_slots) {
        if (slot.m_refCount.load() != 0 || slot.m_record.load() != nullptr) {
            ++busy;
        }
    }
    return busy;
}

int CountInChain(const std::string& text) {
    int count = 0;
    for (const Korvanta::File::ErrorRecord* r = Korvanta::File::GetErrorChain(); r != nullptr;
         r = r->m_next) {
        // A record counts once however often the text occurs in its message.
        if (r->m_message != nullptr && std::string(r->m_message).find(text) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

void ArchiveCallTest::SetUp() {
    ASSERT_EQ(CountBusySlots(), 0u) << "an earlier test left archives behind";
    // The old directory has to be read before the option is overwritten below, since TearDown puts
    // it back from this buffer.
    m_hadLogDirectory = Korvanta::Log::GetChannelDirectory(Korvanta::Log::kRepairChannel, m_logDirectory,
                                                           sizeof m_logDirectory);
    const std::string directory = m_dir.Path().string() + "/";
    Korvanta::Log::SetChannelOption(Korvanta::Log::kRepairChannel, Korvanta::Log::kOptionDirectory,
                                    reinterpret_cast<uintptr_t>(directory.c_str()));
    // Clearing comes last, so that nothing the setup calls may have recorded is taken for the
    // test's own error. The File and Vessa layers are each cleared through their own call.
    Korvanta::File::SetErrorChain(nullptr);
    Korvanta::File::SetLastError(0);
    Korvanta::Vessa::SetLastError(0);
}

void ArchiveCallTest::TearDown() {
    // An EXPECT rather than an ASSERT: a leak must not skip the restoring steps below, or later
    // tests would inherit this test's settings.
    EXPECT_EQ(CountBusySlots(), 0u) << "the test left archives or references behind";
    Korvanta::Vessa::SetRepairOnDemandDisabled(false);
    Korvanta::Vessa::SetStreamingFlag(reinterpret_cast<const void*>(1));
    Korvanta::File::SetErrorChain(nullptr);
    Korvanta::Log::CloseAll();
    Korvanta::Log::SetChannelOption(Korvanta::Log::kRepairChannel, Korvanta::Log::kOptionDirectory,
                                    m_hadLogDirectory ? reinterpret_cast<uintptr_t>(m_logDirectory) : 0);
}

std::string ArchiveCallTest::RepairLogText() {
    // The logs are closed first so that buffered text reaches the file before it is read. If no
    // log was written, the stream doesn't open and the result is an empty string.
    Korvanta::Log::CloseAll();
    std::ifstream in(m_dir / Korvanta::Log::kRepairLogName, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<NamedFile> AddEveryKind(ArchiveFixtureWriter& writer) {
    std::vector<NamedFile> files;
    uint32_t seed = 1;
    auto add = [&](const std::string& name, size_t size, uint32_t flags, FixtureSectorOptions sectors = {}) {
        FixtureFile file;
        file.m_name = name;
        // Each file takes the next seed, so no two share a pattern and a mixed-up lookup shows as
        // wrong bytes. Inserting a file in the middle changes the contents of those after it.
        file.m_data = Pattern(size, seed++);
        file.m_flags = flags;
        file.m_sectors = std::move(sectors);
        // The expected data is copied here because the next line moves the file into the writer.
        files.push_back({name, file.m_data});
        writer.AddFile(std::move(file));
    };
    // The default sector shift gives 4096-byte sectors.
    add("stored.txt", 1000, 0);
    add("empty.bin", 0, 0);
    add("Data\\single.bin", 5000, Flags::kCompressed | Flags::kSingleUnit);
    // 12305 bytes make three full sectors and a last one of 17 bytes; exact.bin below ends right
    // on a sector boundary instead.
    add("Data\\zlib.bin", 3 * 4096 + 17, Flags::kCompressed);
    add("Data\\exact.bin", 2 * 4096, Flags::kCompressed);
    add("Data\\small.bin", 10, Flags::kCompressed);
    const std::vector<std::pair<const char*, FixtureMethod>> methods = {
        {"m\\plain.bin", FixtureMethod::kPlain},
        {"m\\bzip2.bin", FixtureMethod::kBzip2},
        {"m\\lzma.bin", FixtureMethod::kLzma},
        {"m\\sparse.bin", FixtureMethod::kSparse},
        {"m\\sparsezlib.bin", FixtureMethod::kSparseZlib},
        {"m\\sparsebzip2.bin", FixtureMethod::kSparseBzip2},
    };
    for (const auto& [name, method] : methods) {
        FixtureSectorOptions options;
        options.m_methods = {method, FixtureMethod::kZlib};
        // 8492 bytes fill two sectors and leave 300 bytes in a third.
        add(name, 2 * 4096 + 300, Flags::kCompressed, options);
    }
    FixtureSectorOptions checked;
    checked.m_checksums = FixtureChecksums::kEverySector;
    // The final sector holds a single byte, the smallest unit a sector checksum can cover here.
    add("c\\every.bin", 3 * 4096 + 1, Flags::kCompressed | Flags::kSectorChecksums, checked);
    FixtureSectorOptions byMethod;
    byMethod.m_checksums = FixtureChecksums::kByMethod;
    byMethod.m_methods = {FixtureMethod::kSparse, FixtureMethod::kZlib, FixtureMethod::kPlain};
    byMethod.m_checksumTableMethod = FixtureMethod::kZlib;
    add("c\\bymethod.bin", 3 * 4096 + 99, Flags::kCompressed | Flags::kSectorChecksums, byMethod);
    FixtureSectorOptions noEntry;
    noEntry.m_checksumEntry = false;
    add("c\\noentry.bin", 2 * 4096 + 5, Flags::kCompressed, noEntry);
    add("e\\key.bin", 2 * 4096 + 77, Flags::kCompressed | Flags::kEnciphered);
    add("e\\adjusted.bin", 2 * 4096 + 78, Flags::kCompressed | Flags::kEnciphered | Flags::kAdjustedKey);
    add("e\\single.bin", 3000,
        Flags::kCompressed | Flags::kSingleUnit | Flags::kEnciphered | Flags::kAdjustedKey);
    add("i\\imploded.bin", 2 * 4096 + 500, Flags::kImploded);
    FixtureSectorOptions implodeHuffman;
    implodeHuffman.m_implodeLiteralMode = 1;
    implodeHuffman.m_implodeDictionaryBits = 4;
    add("i\\huffman.bin", 4096 + 1, Flags::kImploded | Flags::kEnciphered, implodeHuffman);
    return files;
}

}  // namespace FilesTest
