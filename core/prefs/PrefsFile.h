// One preference file on disk: read whole (never through a symbolic link)
// and parsed into entries, or replaced whole through a synced temporary
// file in the same folder.
#pragma once

#include "core/prefs/Registry.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Korvanta::Registry {

struct ParsedFile {
    std::vector<std::pair<std::string, Value>> m_entries;  // in file order, each name once
    bool m_corrupt = false;  // the file itself could not be read; entries it cannot read are left out
};

// A missing file parses as empty. belongsHere answers whether a full name
// read from the file would be written back to this same file.
ParsedFile ReadPrefsFile(const std::string& path, const std::function<bool(const std::string&)>& belongsHere);

// The file's lines for these values, in order.
std::string FormatEntries(const std::vector<std::pair<std::string, const Value*>>& entries);

// Replaces the file with the text: a new file beside it, synced, then
// renamed over it. The folder is made first (owner-writable only). False
// when the folder is a symbolic link or anything fails; the old file then
// stays as it was.
bool ReplacePrefsFile(const std::string& path, const std::string& text, void (*beforeReplace)());

// Removes the file (a link itself, never its target); true when it is gone.
bool RemovePrefsFile(const std::string& path);

}  // namespace Korvanta::Registry
