// A directory archive enumerated by listing its folders: files of the
// folders scanned so far first, then the next folder, scanned in turn when
// the enumeration is recursive.
#include "archive/enumerate/OnDiskEnumerator.h"

#include <algorithm>
#include <new>

#include "core/file/File.h"
#include "core/file/FileInfo.h"
#include "core/path/Path.h"
#include "core/string/Copy.h"

namespace Korvanta::Vessa {

namespace {

// Lists a directory archive through two queues, one of files and one of folders still to visit.
// Scan passes this context to the file API, whose callback Collect sorts each entry into the
// matching queue. Reset scans the prefix folder, and NextName then empties the file queue before
// it takes the next folder. CopyPart cuts the prefix off a queued path before it reaches the
// caller.
struct ScanContext {
    std::deque<std::string>* m_files;
    std::deque<std::string>* m_directories;
    bool m_failed = false;
};

bool Collect(const File::DirEntry* entry) {
    auto* context = static_cast<ScanContext*>(entry->m_context);
    try {
        std::string path = entry->m_directory;
        if (path.empty() || !Path::IsSeparator(path.back())) {
            path += '/';
        }
        path += entry->m_name;
        (entry->m_isDirectory ? context->m_directories : context->m_files)->push_back(std::move(path));
        return true;
    } catch (const std::bad_alloc&) {
        // Running out of memory is noted in the context, so that Scan answers false even if the
        // listing call itself reports success.
        context->m_failed = true;
        return false;
    }
}

}  // namespace

bool OnDiskEnumerator::Scan(const std::string& directory) {
    ScanContext context{&m_files, &m_directories};
    return File::ProcessDirFast(directory.c_str(), &context, Collect, true) && !context.m_failed;
}

bool OnDiskEnumerator::Reset() {
    m_files.clear();
    m_directories.clear();
    return File::GetPathType(m_prefix.c_str()) == File::kPathDirectory && Scan(m_prefix);
}

bool OnDiskEnumerator::CopyPart(const std::string& path, char* buffer, uint32_t bufferSize) {
    const size_t skip = std::min(m_prefix.size(), path.size());
    // The equal case counts as too long because the terminator needs a byte: 8 characters need a
    // buffer of 9. Emptying both queues ends the enumeration, so the next call answers
    // kEnumerateEnd.
    if (path.size() - skip >= bufferSize) {
        m_files.clear();
        m_directories.clear();
        return false;
    }
    Path::ToBackslashes(path.c_str() + skip, buffer, bufferSize);
    return true;
}

int32_t OnDiskEnumerator::NextName(char* buffer, uint32_t bufferSize) {
    for (;;) {
        while (!m_files.empty()) {
            if (m_flags & kEnumerateFiles) {
                // A copy, not a reference: CopyPart clears the queues when the name is too long,
                // which would destroy the string it was given.
                const std::string front = m_files.front();
                if (!CopyPart(front, buffer, bufferSize)) {
                    return kEnumerateTooLong;
                }
                m_files.pop_front();
                return kEnumerateFile;
            }
            m_files.pop_front();
        }
        if (m_directories.empty()) {
            return kEnumerateEnd;
        }
        const std::string front = m_directories.front();
        const size_t directoriesBefore = m_directories.size();
        const size_t filesBefore = m_files.size();
        if (m_flags & kEnumerateRecursive) {
            // The folder is still at the front while its entries are queued behind it. The result
            // is ignored, so a folder that cannot be listed is still reported.
            Scan(front + "/");
        }
        const bool newDirectories = m_directories.size() != directoriesBefore;
        const bool newFiles = m_files.size() != filesBefore;
        if ((m_flags & kEnumerateDirectories) && !CopyPart(front, buffer, bufferSize)) {
            return kEnumerateTooLong;
        }
        m_directories.pop_front();
        // Sorting puts subfolders ahead of later siblings: with b and d queued, scanning b adds
        // b/a, and after the pop the order becomes b/a, d.
        if (newDirectories) {
            std::sort(m_directories.begin(), m_directories.end());
        }
        if (m_flags & kEnumerateDirectories) {
            return kEnumerateDirectory;
        }
        if (!newFiles && m_directories.empty()) {
            return kEnumerateEnd;
        }
    }
}

}  // namespace Korvanta::Vessa
