// The storage tests' fault layer, file helpers and trailer writer.
#include "tests/streaming/storage/StorageTestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <iterator>

#include "core/error/ErrorState.h"
#include "core/time/Time.h"

namespace KvStorageTest {
namespace {

// Filler for the slots this layer has no fault for; the request goes to the cell below unchanged.
bool PassDown(FileStackCell* cursor, FileStackRequest* request) {
    return FileStack::PassDown(cursor, request);
}

bool FaultWrite(FileStackCell* cursor, FileStackRequest* request) {
    const int64_t from = GetFaults().m_failWritesFrom.load();
    // The end of the write is compared, not its start, so one that crosses the limit is refused
    // whole. With a limit of 100, 60 bytes at offset 40 end at 100 and pass, while 61 bytes fail.
    if (from >= 0 && request->m_offset + static_cast<int64_t>(request->m_count) > from) {
        Korvanta::File::SetLastError(Korvanta::File::kErrorDiskFull);
        Korvanta::File::PushError(Korvanta::File::kErrorDiskFull, "Posix Write - no space", 1);
        return false;
    }
    return FileStack::PassDown(cursor, request);
}

bool FaultOpen(FileStackCell* cursor, FileStackRequest* request) {
    // fetch_add gives the count before this open, hence the + 1: the hook sees 1 for the first.
    // Opens that fail below have been counted too.
    const int32_t opens = GetFaults().m_opens.fetch_add(1) + 1;
    if (GetFaults().m_onOpen) {
        GetFaults().m_onOpen(opens);
    }
    // Checked after the hook, so a hook that sets m_failOpens affects the very open it runs in.
    if (GetFaults().m_failOpens.load() > 0) {
        GetFaults().m_failOpens.fetch_sub(1);
        Korvanta::File::SetLastError(Korvanta::File::kErrorOpenFailed);
        return false;
    }
    return FileStack::PassDown(cursor, request);
}

bool FaultFreeSpace(FileStackCell* cursor, FileStackRequest* request) {
    const int64_t free = GetFaults().m_freeSpace.load();
    // Zero is a real answer here, so a test can play a full disk; a negative value asks the layers
    // below.
    if (free < 0) {
        return FileStack::PassDown(cursor, request);
    }
    // The answer travels back in the request's offset field.
    request->m_offset = free;
    return true;
}

FileStackOps MakeFaultOps() {
    FileStackOps ops = MakeFileStackOps(&PassDown);
    ops.m_slots[FileStackSlot(FileStackCode::kWrite)] = &FaultWrite;
    ops.m_slots[FileStackSlot(FileStackCode::kOpen)] = &FaultOpen;
    ops.m_slots[FileStackSlot(FileStackCode::kGetFreeSpace)] = &FaultFreeSpace;
    return ops;
}

const FileStackOps kFaultOps = MakeFaultOps();

template <typename T>
void Put(std::vector<uint8_t>& out, T value) {
    // Writes the low byte first on any host: 0x01020304 becomes 04 03 02 01. Widening to 64 bits
    // keeps the largest shift, 56, defined for an 8-byte value.
    for (size_t i = 0; i < sizeof(T); ++i) {
        out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i)));
    }
}

}  // namespace

Faults& GetFaults() {
    static Faults faults;
    return faults;
}

FileStackCell MakeFaultChain() {
    // The faults are shared by the whole process, so values left by an earlier test must go. Tests
    // set their own after this call, since it wipes whatever was set before.
    GetFaults().m_failWritesFrom = -1;
    GetFaults().m_failOpens = 0;
    GetFaults().m_freeSpace = -1;
    GetFaults().m_opens = 0;
    GetFaults().m_onOpen = nullptr;
    FileStackCell below;
    Korvanta::File::GetFileStackBelowStreaming(&below);
    FileStackCell chain;
    FileStack::Clone(&below, &chain);
    FileStack::PushLayer(&chain, &kFaultOps);
    return chain;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    // A file that cannot be opened reads as an empty vector, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> TrailerBytes(const char magic[4], uint32_t version, int32_t fileVersion,
                                  int64_t dataSize, uint32_t blockSize) {
    std::vector<uint8_t> out(magic, magic + 4);
    Put<uint32_t>(out, version);
    Put<int32_t>(out, fileVersion);
    Put<int64_t>(out, dataSize);
    Put<uint32_t>(out, blockSize);
    return out;
}

std::vector<uint8_t> PartialFileBytes(const std::vector<uint8_t>& data, const std::vector<uint8_t>& bitfield,
                                      int32_t fileVersion, uint32_t blockSize) {
    std::vector<uint8_t> out = data;
    out.insert(out.end(), bitfield.begin(), bitfield.end());
    // The trailer's data size leaves out the bitfield: 100 data bytes and 2 bitfield bytes make a
    // file of 126 bytes that records 100.
    const std::vector<uint8_t> trailer =
        TrailerBytes("ptv3", 3, fileVersion, static_cast<int64_t>(data.size()), blockSize);
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

std::string CaseName(const char* name) {
    std::string out = name;
    for (char& c : out) {
        // The cast matters because isalnum is undefined for a negative char.
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return out;
}

void AgeFile(const std::string& path, int64_t seconds) {
    const int64_t now =
        Korvanta::Time::Now() / Korvanta::Time::kNanosPerSecond + Korvanta::Time::kEpochOffsetSeconds;
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(now - seconds);
    times[0].tv_nsec = 0;
    // Index 0 is the access time and index 1 the modification time; both get the same whole
    // second.
    times[1] = times[0];
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

}  // namespace KvStorageTest
