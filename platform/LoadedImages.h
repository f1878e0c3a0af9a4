// The loaded-image list: every ELF image of the process with its bias, loadable
// segments, dynamic section and build-id, from /proc/self/maps and the program
// headers. No heap and no lock, so crash handling may use it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ImageIdentifier.h"

namespace Korvanta::Platform {

constexpr size_t kMaxImageSegments = 16;
constexpr size_t kImagePathSize = 1024;
constexpr size_t kSegmentNameSize = 16;

// Segment permission bits, as in the program header.
constexpr uint32_t kSegmentExecute = 1;
constexpr uint32_t kSegmentWrite = 2;
constexpr uint32_t kSegmentRead = 4;

struct ImageSegment {
    uint64_t m_start;               // run-time address of the first byte
    uint64_t m_size;                // bytes in memory (p_memsz)
    uint32_t m_flags;               // kSegment* bits
    char m_name[kSegmentNameSize];  // "LOAD0", "LOAD1", ... in program-header order
};

struct LoadedImage {
    uint64_t m_base;     // address of the ELF header in memory
    uint64_t m_bias;     // run-time address minus link-time address
    uint64_t m_dynamic;  // run-time address of the dynamic section, 0 when none
    uint16_t m_type;     // e_type: ET_EXEC or ET_DYN
    uint16_t m_machine;  // e_machine
    uint32_t m_segmentCount;
    ImageSegment m_segments[kMaxImageSegments];
    uint32_t m_buildIdSize;  // 0 when the image carries no build-id
    uint8_t m_buildId[kMaxBuildIdSize];
    char m_path[kImagePathSize];  // as the kernel names the mapping; "[vdso]" for the vDSO
};

// Calls visit for each loaded image in address order until it answers false;
// answers the number of images visited.
size_t ForEachLoadedImage(bool (*visit)(const LoadedImage& image, void* context), void* context);

// The image one of whose segments holds the address, and that segment's
// index; false when no image's segment does.
bool FindLoadedImage(uint64_t address, LoadedImage* image, size_t* segmentIndex);

// An image file mapped read-only and privately, whole.
struct MappedImageFile {
    const uint8_t* m_data;
    size_t m_size;
};

// Opens a regular file read-only and maps it; false (and nothing mapped)
// when it cannot be opened, is not a regular file, or is empty.
bool MapImageFile(const char* path, MappedImageFile* file);
void UnmapImageFile(MappedImageFile* file);

}  // namespace Korvanta::Platform
