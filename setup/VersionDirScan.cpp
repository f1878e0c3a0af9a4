// The numbered-folder scan beside the Agent's and the Client's bundles.
#include "setup/VersionDirScan.h"

// Looks through the folder that holds an application bundle and keeps the highest-numbered sibling
// folder with a bundle of the same name. scan() splits the path into folder and name and passes
// both to a directory walk, whose callback tests each entry and updates the result.
// ParseVersionSuffix reads the number out of an entry name. The code unit width must be defined
// before pcre2.h is included, as it selects the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "core/file/File.h"

namespace Bootstrapper {
namespace {

constexpr size_t kMaxBundlePath = 1022;

// Borrows the name and result of the VersionDirScan, so it must not outlive the scan() call that
// fills it.
struct Scan {
    const std::string* name;
    std::string folder;  // with a trailing separator
    VersionDirScan::Result* result;
};

// Every character that is not a letter or digit gets a backslash, which
// PCRE reads as that character itself.
std::string QuoteLiteral(const std::string& text) {
    std::string quoted;
    for (char c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            quoted += '\\';
        quoted += c;
    }
    return quoted;
}

bool VersionFolderCallback(const Korvanta::File::DirEntry* entry) {
    auto* scan = static_cast<Scan*>(entry->m_context);
    if (!entry->m_isDirectory)
        return true;
    // For the name "Setup" in "/Apps/", the entry "Setup.12" must contain the directory
    // "/Apps/Setup.12/Setup.app".
    std::string bundle = scan->folder + entry->m_name + "/" + *scan->name + ".app";
    if (bundle.size() >= 1024 || !Korvanta::File::IsDirectory(bundle.c_str()))
        return true;
    int32_t version = ParseVersionSuffix(*scan->name, entry->m_name);
    if (version < 0)
        return true;
    // Strictly greater, so of two folders with equal numbers, such as "Setup.7" and "Setup.07",
    // the first one met stays.
    if (version > scan->result->version && bundle.size() <= kMaxBundlePath) {
        scan->result->version = version;
        scan->result->path = bundle;
    }
    return true;
}

}  // namespace

int32_t ParseVersionSuffix(const std::string& name, const char* entryName) {
    std::string expression = "^" + QuoteLiteral(name) + "\\.(\\d*)$";
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* pattern = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression.c_str()), expression.size(),
                                        PCRE2_CASELESS, &error, &offset, nullptr);
    if (!pattern)
        return -1;
    pcre2_match_data* match = pcre2_match_data_create_from_pattern(pattern, nullptr);
    int32_t version = -1;
    if (pcre2_match(pattern, reinterpret_cast<PCRE2_SPTR>(entryName), strlen(entryName), 0, 0, match,
                    nullptr) >= 2) {
        // Entries 2 and 3 are the start and end of the first group: 6 and 8 for "Setup.12", which
        // cuts out "12".
        PCRE2_SIZE* groups = pcre2_get_ovector_pointer(match);
        std::string digits(entryName + groups[2], groups[3] - groups[2]);
        // A number too long for 32 bits counts as no version.
        version = digits.size() > 9 ? -1 : std::atoi(digits.c_str());
    }
    pcre2_match_data_free(match);
    pcre2_code_free(pattern);
    return version;
}

void VersionDirScan::scan(const char* appPath) {
    if (!appPath)
        return;
    std::string path = appPath;
    // "/Apps/Setup.app" gives the folder "/Apps/" and the name "Setup". The path must not end in a
    // slash, as the name would then be empty.
    size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
    m_name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = m_name.find_last_of('.');
    if (dot != std::string::npos)
        m_name.resize(dot);
    if (m_name.size() > 1023)
        m_name.resize(1023);
    Scan scan{&m_name, folder, m_result.get()};
    Korvanta::File::ProcessDirFast(folder.c_str(), &scan, VersionFolderCallback, true);
}

}  // namespace Bootstrapper
