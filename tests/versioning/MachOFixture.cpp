// Laying out Mach headers, segment commands and sections field by field.
#include "tests/versioning/MachOFixture.h"

#include <cstddef>
#include <map>

namespace KvTest {
using std::ptrdiff_t;
namespace {

// Builds executables in memory by writing numbers and names at computed offsets into zero-filled
// bytes. Both builders go through one writer that holds the buffer and its byte order. The thin
// image is sized completely first, then filled segment by segment; the universal file places
// finished images behind a table and grows as it goes. The put methods never enlarge the buffer,
// so room must exist before they are called, and fields left unwritten stay zero.
struct Writer {
    bool m_big;
    Bytes m_bytes;

    void Put32At(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            // For 0x01020304 the big-endian shifts 24, 16, 8, 0 store 01 02 03 04; the
            // little-endian ones store 04 03 02 01.
            m_bytes[at + size_t(i)] = uint8_t(v >> (m_big ? 24 - 8 * i : 8 * i));
        }
    }
    void Put64At(size_t at, uint64_t v) {
        const uint32_t high = uint32_t(v >> 32);
        const uint32_t low = uint32_t(v);
        Put32At(m_big ? at : at + 4, high);
        Put32At(m_big ? at + 4 : at, low);
    }
    void PutName(size_t at, const std::string& name) {
        // The name field has 16 bytes: a shorter name is padded by the zeros already there, a
        // longer one is cut. "KORVANTACOMPONENT" has 17 characters and loses its final T.
        for (size_t i = 0; i < 16 && i < name.size(); ++i) {
            m_bytes[at + i] = uint8_t(name[i]);
        }
    }
};

}  // namespace

Bytes MachOImage(const std::vector<MachOSection>& sections, const MachOImageOptions& options) {
    const size_t headerSize = options.m_wide ? 32 : 28;
    const size_t commandSize = options.m_wide ? 72 : 56;
    const size_t sectionSize = options.m_wide ? 80 : 68;
    std::vector<std::string> segments;
    std::map<std::string, std::vector<size_t>> bySegment;
    for (size_t i = 0; i < sections.size(); ++i) {
        // The list keeps the order of first use, which the sorted map would lose. The check must
        // come before operator[] below, which adds the key.
        if (!bySegment.count(sections[i].m_segment)) {
            segments.push_back(sections[i].m_segment);
        }
        bySegment[sections[i].m_segment].push_back(i);
    }
    size_t commandsEnd = headerSize;
    for (const std::string& segment : segments) {
        commandsEnd += commandSize + sectionSize * bySegment[segment].size();
    }
    size_t payloadEnd = commandsEnd;
    for (const MachOSection& section : sections) {
        payloadEnd += section.m_payload.size();
    }
    Writer w{options.m_bigEndian, Bytes(payloadEnd, 0)};
    w.Put32At(0, options.m_wide ? 0xfeedfacf : 0xfeedface);
    w.Put32At(4, 7);
    w.Put32At(16, uint32_t(segments.size()));
    w.Put32At(20, uint32_t(commandsEnd - headerSize));
    size_t at = headerSize;
    // Payloads follow in segment order, not input order. With 32-bit sections of 40 and 4 bytes in
    // one segment and 2 bytes in another, the commands end at 28 + 192 + 124 = 344 and the
    // payloads start at 344, 384 and 388.
    size_t payload = commandsEnd;
    const uint32_t required = options.m_requiredBit ? 0x80000000u : 0;
    for (const std::string& segment : segments) {
        const std::vector<size_t>& members = bySegment[segment];
        w.Put32At(at, (options.m_wide ? 0x19u : 0x1u) | required);
        w.Put32At(at + 4, uint32_t(commandSize + sectionSize * members.size()));
        w.PutName(at + 8, segment);
        w.Put32At(at + (options.m_wide ? 64 : 48), uint32_t(members.size()));
        size_t entry = at + commandSize;
        for (size_t index : members) {
            const MachOSection& section = sections[index];
            w.PutName(entry, section.m_section);
            w.PutName(entry + 16, section.m_segment);
            if (options.m_wide) {
                // The 64-bit section header has eight-byte address and size fields, which moves
                // the file offset from 40 to 48.
                w.Put64At(entry + 40, section.m_payload.size());
                w.Put32At(entry + 48, uint32_t(payload));
            } else {
                w.Put32At(entry + 36, uint32_t(section.m_payload.size()));
                w.Put32At(entry + 40, uint32_t(payload));
            }
            std::copy(section.m_payload.begin(), section.m_payload.end(),
                      w.m_bytes.begin() + ptrdiff_t(payload));
            payload += section.m_payload.size();
            entry += sectionSize;
        }
        at += commandSize + sectionSize * members.size();
    }
    return w.m_bytes;
}

Bytes UniversalImage(const std::vector<MachOSlice>& slices) {
    // The table is big-endian whatever byte order the slices use.
    Writer w{true, Bytes(8 + 20 * slices.size(), 0)};
    w.Put32At(0, 0xcafebabe);
    w.Put32At(4, uint32_t(slices.size()));
    size_t offset = 4096;
    for (size_t i = 0; i < slices.size(); ++i) {
        w.Put32At(8 + 20 * i, slices[i].m_cpuType);
        w.Put32At(8 + 20 * i + 8, uint32_t(offset));
        w.Put32At(8 + 20 * i + 12, uint32_t(slices[i].m_image.size()));
        w.m_bytes.resize(offset + slices[i].m_image.size(), 0);
        std::copy(slices[i].m_image.begin(), slices[i].m_image.end(), w.m_bytes.begin() + ptrdiff_t(offset));
        // Rounds up to the next multiple of 4096: a 155-byte first slice ends at 4251, so the
        // second starts at 8192.
        offset = (w.m_bytes.size() + 4095) / 4096 * 4096;
    }
    return w.m_bytes;
}

}  // namespace KvTest
