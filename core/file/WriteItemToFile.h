// Korvanta::Streaming::Manifests::WriteItemToFile: appends a manifest item's
// text line to a file. The item types belong to streaming storage; any item
// with WriteText(buffer, size) can be written.
#pragma once

#include <cstring>

#include "core/file/File.h"

namespace Korvanta::Streaming::Manifests {

constexpr size_t kItemTextSize = 1024;

template <typename Item>
bool WriteItemToFile(File::FileHandle* handle, const Item& item) {
    char text[kItemTextSize] = {};
    item.WriteText(text, sizeof text);
    text[sizeof text - 1] = '\0';
    uint32_t count = static_cast<uint32_t>(std::strlen(text));
    return File::WriteSequential(handle, text, &count);
}

}  // namespace Korvanta::Streaming::Manifests
