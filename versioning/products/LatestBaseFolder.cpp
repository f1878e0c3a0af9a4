// Finding the second game's newest "Base<N>" folder among its versions
// folders, and the filters that say which candidates count.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "core/file/File.h"
#include "core/path/JoinPaths.h"
#include "versioning/products/ProductBlueprints.h"

namespace Version {
namespace {

struct BaseFolderScan {
    const std::string* m_folder;
    BaseFolderFilter m_filter;
    const std::string* m_filterData;
    pcre2_code* m_pattern;
    pcre2_match_data* m_match;
    // Each accepted folder's number with its name as it stands on disk, so
    // that "Base007" or "base5" is found again where names are compared
    // case by case.
    std::vector<std::pair<int, std::string>> m_found;
};

bool CollectBaseFolderNumber(const Korvanta::File::DirEntry* entry) {
    auto* scan = static_cast<BaseFolderScan*>(entry->m_context);
    if (entry->m_isDirectory == 0) {
        return true;
    }
    const auto* name = reinterpret_cast<PCRE2_SPTR>(entry->m_name);
    if (pcre2_match(scan->m_pattern, name, PCRE2_ZERO_TERMINATED, 0, 0, scan->m_match, nullptr) < 0) {
        return true;
    }
    int number = 0;
    PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(scan->m_match);
    if (pcre2_get_ovector_count(scan->m_match) >= 2 && offsets[2] != PCRE2_UNSET) {
        number = std::atoi(std::string(entry->m_name + offsets[2], offsets[3] - offsets[2]).c_str());
    }
    if (scan->m_filter(JoinPaths(*scan->m_folder, entry->m_name), *scan->m_filterData)) {
        scan->m_found.emplace_back(number, entry->m_name);
    }
    return true;
}

bool Exists(const std::string& path) {
    return Korvanta::File::GetPathType(path.c_str()) != Korvanta::File::kPathMissing;
}

}  // namespace

bool HasPatchArchive(const std::string& folder, const std::string&) {
    return Exists(folder + "/patch.QR2Archive");
}

bool HasGameApp(const std::string& folder, const std::string&) {
    return Exists(folder + "/QR2.app");
}

bool HasLocalePatchArchive(const std::string& folder, const std::string& locale) {
    return Exists(folder + "/patch-" + locale + ".QR2Archive");
}

bool FindLatestBaseFolder(uint32_t flavour, std::string* relativePath, BaseFolderFilter filter,
                          const std::string& filterData) {
    relativePath->clear();
    std::vector<std::string> folders;
    if (flavour == kQuarrionTestFlavour) {
        folders.emplace_back("Test/Versions");
    }
    folders.emplace_back("Versions");

    int error = 0;
    PCRE2_SIZE errorOffset = 0;
    pcre2_code* pattern = pcre2_compile(reinterpret_cast<PCRE2_SPTR>("^Base(\\d+)*$"), PCRE2_ZERO_TERMINATED,
                                        PCRE2_CASELESS, &error, &errorOffset, nullptr);
    if (pattern == nullptr) {
        return false;
    }
    pcre2_match_data* match = pcre2_match_data_create(3, nullptr);
    bool found = false;
    for (const std::string& versions : folders) {
        std::string install;
        if (match == nullptr || !GetQuarrionRegistryKey().ReadPath(&install)) {
            continue;
        }
        const std::string folder = JoinPaths(install, versions);
        BaseFolderScan scan{&folder, filter, &filterData, pattern, match, {}};
        Korvanta::File::ProcessDirFast(folder.c_str(), &scan, CollectBaseFolderNumber, false);
        if (!scan.m_found.empty()) {
            // The largest number; of folders with the same number, the last
            // name in byte order, so the answer does not hang on the
            // enumeration's order.
            std::sort(scan.m_found.begin(), scan.m_found.end());
            *relativePath = JoinPaths(versions, scan.m_found.back().second);
            found = true;
            break;
        }
    }
    pcre2_match_data_free(match);
    pcre2_code_free(pattern);
    return found;
}

bool FindLatestBaseGameApp(uint32_t flavour, std::string* relativePath) {
    if (!FindLatestBaseFolder(flavour, relativePath, HasGameApp, "")) {
        return false;
    }
    *relativePath = JoinPaths(*relativePath, "QR2.app");
    return true;
}

}  // namespace Version
