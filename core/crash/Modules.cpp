// Loaded modules: the interesting images with their text size and build-id,
// sorted by address, one "DBG-MODULE<...>" line each.
#include <strings.h>

#include <cstring>

#include "core/crash/CrashReport.h"
#include "core/crash/FatalError.h"
#include "core/string/Copy.h"
#include "platform/LoadedImages.h"

namespace Korvanta::Debug {
namespace {

// Finds the loaded images whose paths match a short list of parts and writes one line for each.
// CollectModules walks the images with VisitImage, which filters them, builds a ModuleRecord and
// hands it to the caller's callback. WriteLoadedModules supplies AddToList as that callback, so
// the records are sorted by base address before the first line goes out.
constexpr size_t kMaxModules = 256;
constexpr const char* kInterestingParts[] = {"opengl", "tovrisk", "System/Library/Extensions", "agl"};

struct CollectContext {
    ModuleCallback callback;
    void* context;
    size_t count;
};

// The casts come before the shifts because a byte of 0x80 or more, shifted by 24 as a plain int,
// would reach the sign bit.
uint32_t BigEndian32(const uint8_t* bytes) {
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

uint16_t BigEndian16(const uint8_t* bytes) {
    return uint16_t(bytes[0] << 8 | bytes[1]);
}

bool ContainsIgnoringCase(const char* text, const char* part) {
    const size_t length = std::strlen(part);
    for (const char* at = text; *at != '\0'; ++at) {
        // strncasecmp stops at the terminator of text, so comparing near its end does not read
        // past it.
        if (strncasecmp(at, part, length) == 0) {
            return true;
        }
    }
    return false;
}

bool VisitImage(const Platform::LoadedImage& image, void* context) {
    auto* collect = static_cast<CollectContext*>(context);
    if (!IsInterestingModule(image.m_path)) {
        // True keeps the walk going past an image that is merely not wanted.
        return true;
    }
    ModuleRecord module;
    std::memset(&module, 0, sizeof(module));
    module.m_imageBase = image.m_base;
    for (uint32_t i = 0; i < image.m_segmentCount; ++i) {
        // The first executable segment gives the text size; with none it stays 0 from the memset.
        if (image.m_segments[i].m_flags & Platform::kSegmentExecute) {
            module.m_textSize = image.m_segments[i].m_size;
            break;
        }
    }
    String::Copy(module.m_name, image.m_path, sizeof(module.m_name));
    // The build-id's first 16 bytes, read so that the text shows them in order.
    uint8_t id[16] = {};
    // A shorter build-id is filled up with zeros and a longer one is cut. Bytes 12 34 56 78 become
    // 0x12345678, which "%08x" prints in that same order.
    std::memcpy(id, image.m_buildId, image.m_buildIdSize < sizeof(id) ? image.m_buildIdSize : sizeof(id));
    module.m_uuid.m_data1 = BigEndian32(id);
    module.m_uuid.m_data2 = BigEndian16(id + 4);
    module.m_uuid.m_data3 = BigEndian16(id + 6);
    std::memcpy(module.m_uuid.m_data4, id + 8, 8);
    // Counted before the callback answers, so a module that the callback refuses is included in
    // the total.
    ++collect->count;
    return collect->callback(module, collect->context);
}

struct ModuleList {
    ModuleRecord records[kMaxModules];
    size_t count;
};

bool AddToList(const ModuleRecord& module, void* context) {
    auto* list = static_cast<ModuleList*>(context);
    // A full list answers false, which VisitImage passes back to the walk; the 256 records already
    // held stay.
    if (list->count == kMaxModules) {
        return false;
    }
    // Insertion keeps the list sorted by address.
    size_t at = list->count;
    // Shifts higher bases up by one: adding 0x2000 to 0x1000 and 0x3000 moves 0x3000 to index 2
    // and leaves index 1 free. Equal bases keep their order of arrival.
    while (at > 0 && list->records[at - 1].m_imageBase > module.m_imageBase) {
        list->records[at] = list->records[at - 1];
        --at;
    }
    list->records[at] = module;
    ++list->count;
    return true;
}

}  // namespace

bool IsInterestingModule(const char* path) {
    for (const char* part : kInterestingParts) {
        if (ContainsIgnoringCase(path, part)) {
            return true;
        }
    }
    return false;
}

size_t CollectModules(ModuleCallback callback, void* context) {
    CollectContext collect{callback, context, 0};
    Platform::ForEachLoadedImage(VisitImage, &collect);
    return collect.count;
}

void FormatModuleLine(const ModuleRecord& module, char* line, size_t size) {
    const ModuleUuid& uuid = module.m_uuid;
    Format(line, size,
           "DBG-MODULE<%p %08llx \"%s\" \"%s\" %u {%08x-%04x-%04x-%02x%02x%02x%02x%02x%02x%02x%02x} %u %u",
           reinterpret_cast<void*>(module.m_imageBase), static_cast<unsigned long long>(module.m_textSize),
           module.m_name, module.m_path, module.m_reserved1, uuid.m_data1, uuid.m_data2, uuid.m_data3,
           uuid.m_data4[0], uuid.m_data4[1], uuid.m_data4[2], uuid.m_data4[3], uuid.m_data4[4],
           uuid.m_data4[5], uuid.m_data4[6], uuid.m_data4[7], module.m_reserved2, module.m_reserved3);
    char tail[24];
    // The closing bracket is part of the tail. A flags word of 0x1f is padded to eight columns
    // before it, and a zero word is left out altogether.
    if (module.m_flagsWord != 0) {
        Format(tail, sizeof(tail), " %8x>", module.m_flagsWord);
    } else {
        Format(tail, sizeof(tail), ">");
    }
    String::Append(line, tail, size);
}

void WriteModuleLine(const ModuleRecord& module, ILogWriter* writer) {
    char line[kModuleLineSize];
    FormatModuleLine(module, line, sizeof(line));
    writer->WriteLine("%s", line);
}

void WriteLoadedModules(ILogWriter* writer) {
    static ModuleList list;  // too large for a thread's alternate or small stack; one report at a time
    // The static list keeps the records of the previous report, so the count must return to 0
    // first.
    list.count = 0;
    CollectModules(AddToList, &list);
    for (size_t i = 0; i < list.count; ++i) {
        WriteModuleLine(list.records[i], writer);
    }
}

}  // namespace Korvanta::Debug
