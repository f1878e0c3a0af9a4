// /proc/self/maps read with plain system calls into fixed buffers; a mapping
// at file offset 0 that is the first loadable segment of its ELF header is an image.
#include "platform/LoadedImages.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/SafeMemoryRead.h"

namespace Korvanta::Platform {
namespace {

// Lines of /proc/self/maps, one at a time, without the heap.
class MapsReader {
public:
    // A failed open leaves a negative descriptor, and NextLine then answers null at once.
    MapsReader() { m_descriptor = open("/proc/self/maps", O_RDONLY | O_CLOEXEC); }
    ~MapsReader() {
        if (m_descriptor >= 0) {
            close(m_descriptor);
        }
    }
    // A copy would close the same descriptor a second time.
    MapsReader(const MapsReader&) = delete;
    MapsReader& operator=(const MapsReader&) = delete;

    // The next line without its "\n", or null at the end. Lines too long for
    // the buffer are cut.
    const char* NextLine() {
        size_t length = 0;
        // Tells an empty line from the end of the file, and lets a last line without "\n" still be
        // returned.
        bool any = false;
        for (;;) {
            // Both counters start at 0, so the first call fills the chunk. A line may span two
            // chunks, since length outlives the refill.
            if (m_at == m_filled) {
                if (m_descriptor < 0 || !Fill()) {
                    break;
                }
            }
            any = true;
            const char c = m_chunk[m_at++];
            if (c == '\n') {
                break;
            }
            // Surplus characters are dropped but still consumed up to the newline, so the next
            // call starts on a fresh line.
            if (length < sizeof(m_line) - 1) {
                m_line[length++] = c;
            }
        }
        m_line[length] = '\0';
        return any ? m_line : nullptr;
    }

private:
    bool Fill() {
        for (;;) {
            const ssize_t n = read(m_descriptor, m_chunk, sizeof(m_chunk));
            // A read broken off by a signal is repeated; otherwise the list would end early. Other
            // errors count as the end.
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            m_at = 0;
            m_filled = static_cast<size_t>(n);
            return true;
        }
    }

    int m_descriptor = -1;
    size_t m_at = 0;
    size_t m_filled = 0;
    char m_chunk[4096];
    char m_line[kImagePathSize + 256];
};

// The range runs from start up to but not including end. The path points into the reader's line
// buffer, so it is lost with the next NextLine call.
struct Mapping {
    uint64_t start;
    uint64_t end;
    uint64_t offset;
    bool readable;
    const char* path;  // "" for anonymous mappings
};

// Moves text past the digits only on success: "1f-" gives 31 and leaves text at "-". At least one
// digit is needed, and 16 are the most that fit in 64 bits.
bool ParseHex(const char** text, uint64_t* value) {
    const char* p = *text;
    uint64_t v = 0;
    int digits = 0;
    for (;; ++p, ++digits) {
        const char c = *p;
        uint64_t d;
        if (c >= '0' && c <= '9') {
            d = uint64_t(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            d = uint64_t(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            d = uint64_t(c - 'A' + 10);
        } else {
            break;
        }
        if (digits >= 16) {
            return false;
        }
        v = v << 4 | d;
    }
    if (digits == 0) {
        return false;
    }
    *text = p;
    *value = v;
    return true;
}

// Skips leading blanks and then one word, stopping at the blank after it or at the end of the
// line.
const char* SkipField(const char* p) {
    while (*p == ' ') {
        ++p;
    }
    while (*p != '\0' && *p != ' ') {
        ++p;
    }
    return p;
}

// "start-end perms offset dev inode   path"
bool ParseMapping(const char* line, Mapping* mapping) {
    const char* p = line;
    // The tests run from left to right and stop at the first mismatch, so a line that ends early
    // is refused before p is read beyond its zero byte.
    if (!ParseHex(&p, &mapping->start) || *p++ != '-' || !ParseHex(&p, &mapping->end) || *p++ != ' ') {
        return false;
    }
    mapping->readable = *p == 'r';
    p = SkipField(p);
    while (*p == ' ') {
        ++p;
    }
    if (!ParseHex(&p, &mapping->offset)) {
        return false;
    }
    p = SkipField(p);  // device
    p = SkipField(p);  // inode
    // An anonymous mapping leaves p at the closing zero, hence the "" path. A path that holds
    // blanks is kept whole, because nothing is split after the inode.
    while (*p == ' ') {
        ++p;
    }
    mapping->path = p;
    return mapping->start < mapping->end;
}

uint64_t PageSize() {
    static const uint64_t size = uint64_t(sysconf(_SC_PAGESIZE));
    return size;
}

// Looks at no more than the first 2048 bytes of the notes. On failure the image's build-id size
// stays as it was.
bool ReadBuildId(uint64_t address, uint64_t size, uint64_t alignment, LoadedImage* image) {
    uint8_t notes[2048];
    const size_t n = size < sizeof(notes) ? size_t(size) : sizeof(notes);
    size_t idSize = 0;
    if (!SafeReadMemory(address, notes, n) ||
        !FindGnuBuildId(notes, n, size_t(alignment), image->m_buildId, &idSize)) {
        return false;
    }
    image->m_buildIdSize = uint32_t(idSize);
    return true;
}

// Fills the image from the ELF header at the mapping's start; false when the
// mapping is not the first segment of a loaded ELF image.
bool ReadImage(const Mapping& mapping, LoadedImage* image) {
    Elf64_Ehdr header;
    // The entry size must match because the loops below step by sizeof(Elf64_Phdr). PN_XNUM means
    // that the real count is kept elsewhere, so such a header is refused.
    if (!SafeReadMemory(mapping.start, &header, sizeof(header)) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_ident[EI_DATA] != ELFDATA2LSB || (header.e_type != ET_EXEC && header.e_type != ET_DYN) ||
        header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 || header.e_phnum == PN_XNUM) {
        return false;
    }
    const uint64_t page = PageSize();
    // The caller reuses one image for many mappings, so leftovers must go. The zeros also stand
    // for "no dynamic section" and "no build-id yet", and they fill the rest of each segment name.
    std::memset(image, 0, sizeof(*image));
    image->m_base = mapping.start;
    image->m_type = header.e_type;
    image->m_machine = header.e_machine;
    bool haveBias = false;
    for (uint32_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr ph;
        if (!SafeReadMemory(mapping.start + header.e_phoff + uint64_t(i) * sizeof(ph), &ph, sizeof(ph))) {
            return false;
        }
        if (ph.p_type != PT_LOAD) {
            continue;
        }
        if (!haveBias) {
            // The first loadable segment holds file offset 0, mapped at the
            // mapping's start. A whole file mapped as data also starts with a
            // header, but reaches beyond that first segment.
            if ((ph.p_offset & ~(page - 1)) != 0) {
                return false;
            }
            // The bias is what must be added to an address in the file to get the one in memory.
            // With the mapping at 0x400000, a first segment linked at 0x400000 gives 0, and one
            // linked at 0 gives 0x400000.
            image->m_bias = mapping.start - (ph.p_vaddr & ~(page - 1));
            const uint64_t firstEnd = image->m_bias + ph.p_vaddr + ph.p_memsz;
            // With 4096-byte pages, a first segment ending 0x1234 bytes after the start allows a
            // mapping of up to 0x2000 bytes; a longer one is refused. An end below the start means
            // the sum wrapped around.
            if (firstEnd < mapping.start || mapping.end > ((firstEnd + page - 1) & ~(page - 1))) {
                return false;
            }
            haveBias = true;
        }
        // Segments beyond the limit are left out without failing the image. Empty ones are skipped
        // and take no number.
        if (image->m_segmentCount < kMaxImageSegments && ph.p_memsz != 0) {
            ImageSegment& segment = image->m_segments[image->m_segmentCount];
            segment.m_start = image->m_bias + ph.p_vaddr;
            segment.m_size = ph.p_memsz;
            segment.m_flags = ((ph.p_flags & PF_X) ? kSegmentExecute : 0) |
                              ((ph.p_flags & PF_W) ? kSegmentWrite : 0) |
                              ((ph.p_flags & PF_R) ? kSegmentRead : 0);
            std::memcpy(segment.m_name, "LOAD", 4);
            // Numbers follow the stored segments, not the program headers: index 3 gives "LOAD3",
            // index 12 gives "LOAD12".
            const uint32_t index = image->m_segmentCount;
            if (index >= 10) {
                segment.m_name[4] = char('0' + index / 10);
                segment.m_name[5] = char('0' + index % 10);
            } else {
                segment.m_name[4] = char('0' + index);
            }
            ++image->m_segmentCount;
        }
    }
    if (!haveBias) {
        return false;
    }
    // A second pass, because these entries need the bias and may stand before the first loadable
    // one.
    for (uint32_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr ph;
        if (!SafeReadMemory(mapping.start + header.e_phoff + uint64_t(i) * sizeof(ph), &ph, sizeof(ph))) {
            return false;
        }
        if (ph.p_type == PT_DYNAMIC) {
            image->m_dynamic = image->m_bias + ph.p_vaddr;
        } else if (ph.p_type == PT_NOTE && image->m_buildIdSize == 0) {
            // The result is ignored, since an image without a build-id is still an image. While
            // the size stays 0, the next note segment is tried.
            ReadBuildId(image->m_bias + ph.p_vaddr, ph.p_memsz, ph.p_align, image);
        }
    }
    size_t length = strnlen(mapping.path, kImagePathSize - 1);
    std::memcpy(image->m_path, mapping.path, length);
    image->m_path[length] = '\0';
    return true;
}

// The vdso is an ELF image that the kernel maps without a file, so it has no path beginning with
// "/".
bool IsImageCandidate(const Mapping& mapping) {
    return mapping.offset == 0 && mapping.readable &&
           (mapping.path[0] == '/' || std::strcmp(mapping.path, "[vdso]") == 0);
}

struct FindContext {
    uint64_t address;
    LoadedImage* image;
    size_t* segmentIndex;
    bool found;
};

bool MatchAddress(const LoadedImage& image, void* context) {
    auto* find = static_cast<FindContext*>(context);
    for (uint32_t i = 0; i < image.m_segmentCount; ++i) {
        const ImageSegment& segment = image.m_segments[i];
        // Subtracting after the first test avoids start + size, which could overflow. The address
        // just past the segment does not match.
        if (find->address >= segment.m_start && find->address - segment.m_start < segment.m_size) {
            // The image belongs to the walk and is overwritten or gone afterwards, so the match is
            // copied out. Returning false then ends the walk.
            std::memcpy(find->image, &image, sizeof(image));
            *find->segmentIndex = i;
            find->found = true;
            return false;
        }
    }
    return true;
}

}  // namespace

// The visitor gets a reference to a local image that each mapping overwrites, so it must copy what
// it wants to keep. An image at which it stops the walk is counted too.
size_t ForEachLoadedImage(bool (*visit)(const LoadedImage& image, void* context), void* context) {
    MapsReader maps;
    LoadedImage image;
    size_t visited = 0;
    while (const char* line = maps.NextLine()) {
        Mapping mapping;
        if (!ParseMapping(line, &mapping) || !IsImageCandidate(mapping) || !ReadImage(mapping, &image)) {
            continue;
        }
        ++visited;
        if (!visit(image, context)) {
            break;
        }
    }
    return visited;
}

// When no segment holds the address, image and segmentIndex are left untouched.
bool FindLoadedImage(uint64_t address, LoadedImage* image, size_t* segmentIndex) {
    FindContext find{address, image, segmentIndex, false};
    ForEachLoadedImage(MatchAddress, &find);
    return find.found;
}

bool MapImageFile(const char* path, MappedImageFile* file) {
    file->m_data = nullptr;
    file->m_size = 0;
    const int descriptor = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) {
        return false;
    }
    struct stat info;
    // Only regular files have a size to rely on here, and mmap refuses a length of zero.
    bool ok = fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
    if (ok) {
        void* data = mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_PRIVATE, descriptor, 0);
        ok = data != MAP_FAILED;
        if (ok) {
            file->m_data = static_cast<const uint8_t*>(data);
            file->m_size = size_t(info.st_size);
        }
    }
    // The mapping stays valid after the descriptor is closed.
    close(descriptor);
    return ok;
}

// Clearing both fields makes a second call do nothing, as does a call after a failed MapImageFile.
void UnmapImageFile(MappedImageFile* file) {
    if (file->m_data != nullptr) {
        munmap(const_cast<uint8_t*>(file->m_data), file->m_size);
    }
    file->m_data = nullptr;
    file->m_size = 0;
}

}  // namespace Korvanta::Platform
