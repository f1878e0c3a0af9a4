// Korvanta::Vessa::OnDiskEnumerator: the files and folders of a directory
// archive, found through the file API, folders in byte order of their paths.
#pragma once

#include <deque>
#include <string>

#include "archive/enumerate/Enumerator.h"

namespace Korvanta::Vessa {

class OnDiskEnumerator : public Enumerator {
public:
    using Enumerator::Enumerator;

    bool Reset() override;
    int32_t NextName(char* buffer, uint32_t bufferSize) override;

private:
    // Queues the folder's entries; false when it cannot be listed.
    bool Scan(const std::string& directory);
    // The part after the prefix with '\\' separators, or the overflow answer.
    bool CopyPart(const std::string& path, char* buffer, uint32_t bufferSize);

    std::deque<std::string> m_files;
    std::deque<std::string> m_directories;
};

}  // namespace Korvanta::Vessa
