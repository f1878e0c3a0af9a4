// The writing tests' helpers.
#include "tests/archive/write/WriteTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "archive/ArcFile.h"
#include "archive/files/ArchivedFiles.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/header/ArchiveOpenFlags.h"
#include "archive/open/ArchiveOpen.h"
#include "core/iostack/HArcFile.h"
#include "core/memory/Memory.h"

namespace WriteTest {

// Makes repeatable test data and carries it into and out of archives. MakeArchive and AddToArchive
// differ in how they get a writable handle, then share AddFiles and close the archive themselves,
// so a caller gets a finished file on disk. Failures are recorded in gtest at the step that failed
// and also returned, which lets a test stop early. The data makers depend on nothing but size and
// seed, so a test can build the expected bytes again.
Bytes MixedData(size_t size, uint32_t seed) {
    Bytes out;
    out.reserve(size);
    uint32_t x = seed * 2654435761u + 1;
    static const char kWords[] = "archive sector block table header listfile attributes ";
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        const uint32_t kind = (x >> 16) % 4;
        // A run is 16 to 315 bytes long; the size check in the loop cuts the last one short.
        const size_t run = 16 + (x >> 8) % 300;
        for (size_t i = 0; i < run && out.size() < size; ++i) {
            if (kind == 0) {
                out.push_back(0);
            } else if (kind == 3) {
                x = x * 1103515245u + 12345u;
                out.push_back(uint8_t(x >> 24));
            } else {
                // x stays fixed during a text run, so i walks the words in order from a start that
                // x picks. The subtraction keeps the terminating zero out of the text.
                out.push_back(uint8_t(kWords[(i + x) % (sizeof kWords - 1)]));
            }
        }
    }
    return out;
}

Bytes Noise(size_t size, uint32_t seed) {
    Bytes out(size);
    for (auto& byte : out) {
        seed = seed * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        byte = uint8_t(seed >> 24);
    }
    return out;
}

Bytes FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

namespace {

bool AddFiles(ArchiveHandle archive, const std::vector<NewFile>& files) {
    for (const NewFile& file : files) {
        HArcFile* handle = nullptr;
        if (!ArcFileCreateFile(archive, file.m_name.c_str(), uint32_t(file.m_data.size()), file.m_flags,
                               &handle)) {
            ADD_FAILURE() << "create " << file.m_name;
            return false;
        }
        // The step must not be zero or the loop below would not advance, hence the 1 for empty
        // data. With 10 bytes and a step of 4 the writes are 4, 4 and 2 bytes; an empty file is
        // created and closed without a write.
        const size_t step = file.m_writeStep ? file.m_writeStep : std::max<size_t>(file.m_data.size(), 1);
        for (size_t at = 0; at < file.m_data.size(); at += step) {
            const size_t length = std::min(step, file.m_data.size() - at);
            if (!ArcFileWriteFile(handle, file.m_data.data() + at, uint32_t(length))) {
                ADD_FAILURE() << "write " << file.m_name << " at " << at;
                HArcFile::Release(handle);
                return false;
            }
        }
        if (!HArcFile::Release(handle)) {
            ADD_FAILURE() << "close " << file.m_name;
            return false;
        }
    }
    return true;
}

}  // namespace

bool MakeArchive(const std::string& path, const ArchiveCreateParams& params,
                 const std::vector<CompressionPass>& passes, uint32_t checksumFlags,
                 const std::vector<NewFile>& files) {
    ArchiveHandle archive = 0;
    if (!ArcFileCreateArchive(path.c_str(), 0, 0, &archive, &params)) {
        ADD_FAILURE() << "create archive " << path;
        return false;
    }
    if (!passes.empty()) {
        ArcFileSetCompression(archive, uint32_t(passes.size()), passes.data());
    }
    ArcFileSetChecksumFlags(archive, checksumFlags);
    const bool added = AddFiles(archive, files);
    // Closed even when adding failed, so the handle is not left open; both results count.
    const bool closed = ArcFileCloseArchive(archive);
    EXPECT_TRUE(closed);
    return added && closed;
}

bool AddToArchive(const std::string& path, const std::vector<NewFile>& files) {
    ArchiveHandle archive = 0;
    if (!ArcFileOpenArchive(path.c_str(), 0, kOpenWritable, &archive)) {
        ADD_FAILURE() << "open for writing " << path;
        return false;
    }
    const bool added = AddFiles(archive, files);
    const bool closed = ArcFileCloseArchive(archive);
    EXPECT_TRUE(closed);
    return added && closed;
}

Bytes LoadThroughLibrary(ArchiveHandle archive, const std::string& name) {
    void* buffer = nullptr;
    uint32_t size = 0;
    if (!ArcFileLoadFile(archive, name.c_str(), &buffer, &size, 0, 0)) {
        ADD_FAILURE() << "load " << name;
        return {};
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    Bytes out(bytes, bytes + size);
    // The library allocated the buffer, so it goes back to the library's allocator once copied.
    Korvanta::Memory::Free(buffer);
    return out;
}

}  // namespace WriteTest
