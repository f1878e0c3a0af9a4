// A writer of small executables in the other desktop platform's format, for
// the section finder: thin 32- or 64-bit images in either byte order with
// named sections, and universal files of several slices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KvTest {

using Bytes = std::vector<uint8_t>;

struct MachOSection {
    std::string m_segment;
    std::string m_section;
    Bytes m_payload;
};

struct MachOImageOptions {
    bool m_wide = false;         // 64-bit header and segment commands
    bool m_bigEndian = false;    // fields in the other byte order
    bool m_requiredBit = false;  // segment commands with bit 0x80000000 set
};

// One segment command per distinct segment name, in order of first use;
// payloads follow the load commands.
Bytes MachOImage(const std::vector<MachOSection>& sections, const MachOImageOptions& options = {});

struct MachOSlice {
    uint32_t m_cpuType;
    Bytes m_image;
};
// Slices at 4096-byte boundaries behind the universal header.
Bytes UniversalImage(const std::vector<MachOSlice>& slices);

}  // namespace KvTest
