// Memory follows what decoding produces: a tiny bzip2 or LZMA unit whose
// entry declares gigabytes fails, loaded whole or read in part, while the
// process's resident memory stays small (measured in a forked child); large
// files in those methods still load and read back.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "archive/ArcFile.h"
#include "core/error/ErrorState.h"
#include "core/iostack/HArcFile.h"
#include "core/memory/Memory.h"
#include "tests/archive/files/FilesTestSupport.h"

namespace {

using namespace FilesTest;
using KvTest::ArchiveFixtureWriter;
using KvTest::FixtureFile;
using KvTest::FixtureMethod;
namespace Flags = KvTest::FixtureFlags;

// What a hostile unit may cost on top of the process: the coders' own
// state and the sanitizers' bookkeeping, far below any declared size here.
// Nothing is sized by the declared length, not even the one-sector cache
// of a partial read (which AddressSanitizer would pay for with shadow
// memory, an eighth of it, even untouched).
constexpr long kAllowedGrowthKb = 96 * 1024;
constexpr uint32_t kHugeLoad = 0x7FFF0000;  // just inside a load
constexpr uint32_t kHugeRead = 0xFFFFFF00;  // beyond any load

struct ChildOutcome {
    bool m_ran = false;
    bool m_succeeded = false;
    bool m_transformError = false;  // what the read path gives a unit that does not decode
    long m_growthKb = 0;
};

long PeakKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

bool ChainHasTransformError() {
    const std::string prefix = "ProcessSectors - transform error 0, ";
    for (const Korvanta::File::ErrorRecord* r = Korvanta::File::GetErrorChain(); r != nullptr;
         r = r->m_next) {
        if (r->m_code == ARCFILE_ERROR_FILE_INVALID && r->m_message != nullptr &&
            std::string(r->m_message).rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

// Runs the work in a child, whose peak resident size starts from what it
// inherits, and answers how it went and how far the peak grew.
ChildOutcome InChild(const std::function<bool()>& work) {
    int channel[2];
    if (pipe(channel) != 0) {
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        ChildOutcome outcome;
        Korvanta::File::SetErrorChain(nullptr);
        const long before = PeakKb();
        outcome.m_succeeded = work();
        outcome.m_growthKb = PeakKb() - before;
        outcome.m_transformError = ChainHasTransformError();
        outcome.m_ran = true;
        const bool written = write(channel[1], &outcome, sizeof outcome) == ssize_t(sizeof outcome);
        _exit(written ? 0 : 1);
    }
    close(channel[1]);
    ChildOutcome outcome;
    if (child < 0 || read(channel[0], &outcome, sizeof outcome) != ssize_t(sizeof outcome)) {
        outcome = {};
    }
    close(channel[0]);
    if (child > 0) {
        int status = 0;
        waitpid(child, &status, 0);
    }
    return outcome;
}

class DecodedMemoryTest : public ArchiveCallTest {
protected:
    ArchiveHandle Open(ArchiveFixtureWriter& writer) {
        const std::string path = m_dir / "decoded.vsa";
        writer.WriteFile(path);
        ArchiveHandle handle = 0;
        EXPECT_TRUE(ArcFileOpenArchive(path.c_str(), 0, 0, &handle)) << NewestMessage();
        return handle;
    }
};

FixtureFile Unit(const std::string& name, const Bytes& data, FixtureMethod method, uint32_t flags) {
    FixtureFile file;
    file.m_name = name;
    file.m_data = data;
    file.m_flags = Flags::kCompressed | Flags::kSingleUnit | flags;
    file.m_sectors.m_methods = {method};
    return file;
}

// Spoils a unit in its middle, past the coder's header.
void Damage(uint32_t, std::vector<uint8_t>& unit) {
    for (size_t i = unit.size() / 2; i < unit.size() / 2 + 8 && i < unit.size(); ++i) {
        unit[i] ^= 0x5A;
    }
}

TEST_F(DecodedMemoryTest, ATinyUnitDeclaringGigabytesFailsWithoutTakingTheirMemory) {
    struct Case {
        const char* m_what;
        FixtureMethod m_method;
        uint32_t m_flags;
        bool m_damaged;
    };
    const Case cases[] = {
        {"bzip2", FixtureMethod::kBzip2, 0, false},
        {"bzip2 damaged", FixtureMethod::kBzip2, 0, true},
        {"bzip2 enciphered", FixtureMethod::kBzip2, Flags::kEnciphered, false},
        {"LZMA", FixtureMethod::kLzma, 0, false},
        {"LZMA damaged", FixtureMethod::kLzma, 0, true},
        {"zero runs under bzip2", FixtureMethod::kSparseBzip2, 0, false},
        {"zero runs under bzip2 damaged", FixtureMethod::kSparseBzip2, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_what);
        ArchiveFixtureWriter writer;
        for (const uint32_t declared : {kHugeLoad, kHugeRead}) {
            FixtureFile file =
                Unit(declared == kHugeLoad ? "load.bin" : "read.bin", Pattern(3000), c.m_method, c.m_flags);
            file.m_fileSize = declared;
            if (c.m_damaged) {
                file.m_sectors.m_editUnit = Damage;
            }
            writer.AddFile(std::move(file));
        }
        const ArchiveHandle archive = Open(writer);

        const ChildOutcome load = InChild([&] {
            void* buffer = nullptr;
            const bool loaded = ArcFileLoadFile(archive, "load.bin", &buffer, nullptr, 1, 0);
            Korvanta::Memory::Free(buffer);
            return loaded || buffer != nullptr;
        });
        ASSERT_TRUE(load.m_ran);
        EXPECT_FALSE(load.m_succeeded);
        EXPECT_TRUE(load.m_transformError);
        EXPECT_LT(load.m_growthKb, kAllowedGrowthKb);

        for (const uint32_t offset : {0u, 5000u}) {
            SCOPED_TRACE(offset);
            const ChildOutcome part = InChild([&] {
                HArcFile* file = nullptr;
                if (ArcFileOpenFile(archive, "read.bin", 0, &file) != kOpenedArchivedFile) {
                    return true;
                }
                HArcFile::Seek(file, offset, 0);
                std::vector<uint8_t> bytes(777, 0xEE);
                uint32_t got = 0;
                const bool read = ArcFileReadFile(file, bytes.data(), uint32_t(bytes.size()), &got);
                HArcFile::Release(file);
                // A failed read leaves zeros in the caller's buffer.
                return read || std::any_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 0; });
            });
            ASSERT_TRUE(part.m_ran);
            EXPECT_FALSE(part.m_succeeded);
            EXPECT_TRUE(part.m_transformError);
            EXPECT_LT(part.m_growthKb, kAllowedGrowthKb);
        }
        EXPECT_TRUE(ArcFileCloseArchive(archive));
    }
}

Bytes Lines(size_t size) {
    Bytes data;
    for (uint32_t line = 0; data.size() < size; ++line) {
        const std::string text = "line " + std::to_string(line * 2654435761u % 100000) + " of the file\n";
        data.insert(data.end(), text.begin(), text.end());
    }
    data.resize(size);
    return data;
}

TEST_F(DecodedMemoryTest, LargeBzip2AndLzmaFilesStillLoadAndRead) {
    const Bytes data = Lines(3u << 20);
    for (const FixtureMethod method : {FixtureMethod::kBzip2, FixtureMethod::kLzma}) {
        SCOPED_TRACE(int(method));
        ArchiveFixtureWriter writer;
        writer.AddFile(Unit("unit.bin", data, method, 0));
        FixtureFile sectors;
        sectors.m_name = "sectors.bin";
        sectors.m_data = data;
        sectors.m_flags = Flags::kCompressed | Flags::kEnciphered;
        sectors.m_sectors.m_methods = {method};
        writer.AddFile(sectors);
        const ArchiveHandle archive = Open(writer);
        for (const char* name : {"unit.bin", "sectors.bin"}) {
            SCOPED_TRACE(name);
            void* buffer = nullptr;
            uint32_t size = 0;
            ASSERT_TRUE(ArcFileLoadFile(archive, name, &buffer, &size, 2, 0)) << NewestMessage();
            ASSERT_EQ(size, data.size());
            const auto* bytes = static_cast<const uint8_t*>(buffer);
            EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes));
            EXPECT_EQ(bytes[size], 0);
            EXPECT_EQ(bytes[size + 1], 0);
            Korvanta::Memory::Free(buffer);
            HArcFile* file = nullptr;
            ASSERT_EQ(ArcFileOpenFile(archive, name, 0, &file), kOpenedArchivedFile);
            const uint32_t offset = (2u << 20) + 12345;
            HArcFile::Seek(file, offset, 0);
            Bytes part(70000);
            uint32_t got = 0;
            ASSERT_TRUE(ArcFileReadFile(file, part.data(), uint32_t(part.size()), &got)) << NewestMessage();
            EXPECT_TRUE(std::equal(part.begin(), part.end(), data.begin() + offset));
            HArcFile::Release(file);
        }
        EXPECT_TRUE(ArcFileCloseArchive(archive));
    }
}

}  // namespace
