// Fixture archives with "(listfile)" and "(attributes)" for the special-file
// and enumerator tests, opened from memory and closed at the end of scope.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/header/ArchiveOpenFlags.h"
#include "testbed/archive/ArchiveFixtureSpecial.h"
#include "tests/archive/lookup/LookupTestSupport.h"

namespace SpecialTest {

using Bytes = std::vector<uint8_t>;

inline KvTest::FixtureFile File(const std::string& name, const std::string& text, uint32_t flags = 0) {
    KvTest::FixtureFile file;
    file.m_name = name;
    file.m_data.assign(text.begin(), text.end());
    file.m_flags = flags;
    return file;
}

// An archive opened from bytes; the bytes live as long as the archive.
class Opened {
public:
    explicit Opened(const Bytes& bytes, uint32_t flags = kOpenLoadTables)
        : m_handle(LookupTest::OpenFixtureBytes(bytes, &m_buffer, flags)) {}
    ~Opened() {
        if (m_handle != 0) {
            LookupTest::Close(m_handle);
        }
    }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;

    ArchiveHandle Handle() const { return m_handle; }
    ArchiveRecord* Record() const { return LookupTest::Get(m_handle); }

private:
    Korvanta::Util::HeapBuffer m_buffer;
    ArchiveHandle m_handle;
};

struct Built {
    Bytes m_bytes;
    std::vector<KvTest::FixtureAttributes> m_attributes;
};

inline Built Build(const std::vector<KvTest::FixtureFile>& files,
                   const KvTest::FixtureSpecialOptions& options, uint16_t version = 1) {
    KvTest::ArchiveFixtureWriter writer;
    writer.SetFormatVersion(version);
    Built built;
    built.m_attributes = KvTest::AddFilesWithSpecials(writer, files, options);
    built.m_bytes = writer.Build();
    return built;
}

}  // namespace SpecialTest
