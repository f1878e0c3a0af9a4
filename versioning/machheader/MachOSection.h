// FindMachOSection: where a named section of a named segment lies in an
// executable of the other desktop platform, thin or universal, 32 or 64
// bits, in either byte order. Read from an open stream with bounds checks;
// each failure writes its fixed line to standard error.
#pragma once

#include <cstdint>
#include <cstdio>

bool FindMachOSection(FILE* file, const char* segment, const char* section, uint64_t* offset, uint32_t* size);

uint32_t MachOSwap32(uint32_t value);
uint64_t MachOSwap64(uint64_t value);

// The parsers behind FindMachOSection, one per header and segment width.
class HeaderParser {
public:
    virtual ~HeaderParser() = default;
    virtual bool Parse(FILE* file, const char* segment, const char* section, uint64_t* offset, uint32_t* size,
                       bool swap, uint64_t sliceOffset) = 0;
};

class SegmentParser {
public:
    virtual ~SegmentParser() = default;
    // The load command's cmd and cmdsize are read already; the stream stands behind them.
    virtual bool Parse(FILE* file, const char* segment, const char* section, uint64_t* offset, uint32_t* size,
                       bool* found, uint32_t cmd, uint32_t cmdSize, bool swap) = 0;
};

// Layout facts of the two header widths.
struct MachHeader32Layout {
    static constexpr uint32_t kHeaderSize = 28;
};
struct MachHeader64Layout {
    static constexpr uint32_t kHeaderSize = 32;
};
struct Segment32Layout {
    static constexpr uint32_t kCommandSize = 56;
    static constexpr uint32_t kSectionCountAt = 48;
    static constexpr uint32_t kSectionSize = 68;
    static constexpr uint32_t kSectionSizeAt = 36;
    static constexpr uint32_t kSectionOffsetAt = 40;
    static constexpr bool kWideSize = false;
};
struct Segment64Layout {
    static constexpr uint32_t kCommandSize = 72;
    static constexpr uint32_t kSectionCountAt = 64;
    static constexpr uint32_t kSectionSize = 80;
    static constexpr uint32_t kSectionSizeAt = 40;
    static constexpr uint32_t kSectionOffsetAt = 48;
    static constexpr bool kWideSize = true;
};

template <typename Layout>
class HeaderParserTemplate : public HeaderParser {
public:
    bool Parse(FILE* file, const char* segment, const char* section, uint64_t* offset, uint32_t* size,
               bool swap, uint64_t sliceOffset) override;
};

template <typename Layout>
class SegmentParserTemplate : public SegmentParser {
public:
    bool Parse(FILE* file, const char* segment, const char* section, uint64_t* offset, uint32_t* size,
               bool* found, uint32_t cmd, uint32_t cmdSize, bool swap) override;
};
