// Streamed storage as the repair tests want it: the archive's file looks
// streamed, a copy of its good bytes stands for the server, and marking a
// range remote fetches that range from the copy into the file (so the next
// read sees it), unless the test keeps the range bad. Every range marked is
// logged; the backing store may be read-only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/file/FileHandle.h"
#include "core/file/StreamingServices.h"
#include "tests/support/LocalStreamingServices.h"

struct HArcFile;

namespace RepairTest {

using Bytes = std::vector<uint8_t>;

class ServerStreaming final : public KvTest::LocalStreamingServices {
public:
    struct Range {
        uint64_t m_offset;
        uint64_t m_length;
        bool operator==(const Range&) const = default;
    };
    ServerStreaming(std::string path, Bytes server);
    ~ServerStreaming() override;

    bool m_writable = true;
    bool m_refetch = true;     // false: the server's copy is as bad as ours
    bool m_markFails = false;  // MakeRangeRemote answers false
    std::vector<Range> m_remote;

    bool MakeRangeRemote(Korvanta::File::FileHandle* handle, uint64_t offset, uint32_t length,
                         uint32_t flag) override;
    bool IsBackingStoreWritable(Korvanta::File::FileHandle*) override { return m_writable; }

private:
    std::string m_path;
    Bytes m_server;
};

// Gives the file's handle an active stream link while it lives.
class StreamedFile {
public:
    explicit StreamedFile(HArcFile* file);
    ~StreamedFile();
    StreamedFile(const StreamedFile&) = delete;
    StreamedFile& operator=(const StreamedFile&) = delete;

private:
    Korvanta::File::FileHandle* m_handle = nullptr;
    Korvanta::File::StreamLink m_link{};
    int m_entry = 0;
};

// What the report hooks heard, one line per call.
std::vector<std::string>& Reports();
void InstallReportHooks();

}  // namespace RepairTest
