// Reading one manifest text into the store: lines split into tag and value,
// command lines, item lines and attribute lines.
#include <cstring>

#include "core/error/ErrorState.h"
#include "core/hash/MD5.h"
#include "core/path/Path.h"
#include "core/string/Compare.h"
#include "core/string/Printf.h"
#include "streaming/layer/PathIdRegistry.h"
#include "streaming/manifests/ManifestInfo.h"

using namespace Korvanta;
using namespace Korvanta::Streaming::Manifests;

namespace {

// Turns the text of one manifest into items held by the ManifestInfo maps. The reader takes one
// line at a time, splits it into tag and value, and treats it as a command, an attribute of the
// current item or the start of a new item. Commands that name another manifest go through a guard
// that bounds the depth and reads a key once per load. File names are checked before they become
// local paths.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void Fail(const char* message) {
    File::PushError(0, message, File::kOriginStreaming);
}

// Names from a manifest become local paths below the base folder.
bool IsSafeFileName(const char* name) {
    for (const char* c = name; *c; ++c) {
        // Without the cast, bytes above 0x7f would be negative where char is signed and would
        // count as control characters.
        auto byte = static_cast<unsigned char>(*c);
        if (byte < 0x20 || byte == 0x7f) {
            return false;
        }
    }
    // The length check comes first so that name[1] exists. A name such as "c:data" is refused for
    // its drive prefix.
    return Path::IsContainedName(name) && !(std::strlen(name) >= 2 && name[1] == ':');
}

}  // namespace

std::string ManifestInfo::TrimWhitespace(const std::string& text) {
    size_t first = 0;
    size_t last = text.size();
    // The kept range is [first, last). For " a b " it ends as 1 to 4, giving "a b"; for all blanks
    // first meets last and the result is empty.
    while (first < last && IsBlank(text[first])) {
        ++first;
    }
    while (last > first && IsBlank(text[last - 1])) {
        --last;
    }
    return text.substr(first, last - first);
}

// Returns false at the end of the text and for a line that has words but no '='. In the second
// case consumed is already set and value holds the line.
bool ManifestInfo::GetItemTag(const char* text, std::string* value, std::string* tag, size_t* consumed) {
    value->clear();
    tag->clear();
    *consumed = 0;
    if (text == nullptr || *text == '\0') {
        return false;
    }
    size_t end = 0;
    while (text[end] != '\0' && text[end] != '\r' && text[end] != '\n') {
        ++end;
    }
    size_t next = end;
    // Takes the whole run of line ends, so CRLF and empty lines go with the line before them. Text
    // that is not empty thus yields a consumed count of at least 1, which keeps the caller's loop
    // moving.
    while (text[next] == '\r' || text[next] == '\n') {
        ++next;
    }
    *consumed = next;
    std::string line(text, end);
    size_t firstEquals = line.find('=');
    if (firstEquals == std::string::npos) {
        *value = TrimWhitespace(line);
        // A line of blanks is a success with an empty tag, which the caller skips.
        return value->empty();
    }
    *tag = TrimWhitespace(line.substr(0, firstEquals));
    *value = TrimWhitespace(line.substr(line.rfind('=') + 1));
    return true;
}

// The returned pointer is borrowed; the map owns the item. Null means an unknown tag or a refused
// file name.
ManifestInfo::ManifestItem* ManifestInfo::AddItem(const char* tag, const char* name) {
    if (String::EqualNoCase(tag, "file")) {
        std::string local = IsSafeFileName(name) ? MakeFilePath(name) : std::string();
        // Keyed by the local path, which is what the file layer is asked
        // for; a name relative to the working folder would miss whenever the
        // base folder is elsewhere.
        uint32_t id = local.empty() ? 0 : Streaming::PathIdRegistry::GetId(local.c_str());
        // A refused name leaves local empty and so gives id 0, which lets one check cover both
        // refusals.
        if (id == 0) {
            char message[String::kPrintf1024Size];
            String::SPrintf1024(message, "ManifestInfo::AddItem - file name refused: %s", name);
            Fail(message);
            return nullptr;
        }
        auto item = std::make_unique<FileItem>(name);
        item->localPath = local;
        std::unique_ptr<FileItem>& slot = m_files[id];
        // A second file line with the same id replaces the earlier item and frees it.
        slot = std::move(item);
        return slot.get();
    }
    auto store = [name](auto& map) -> ManifestItem* {
        auto& slot = map[name];
        // The item class is taken from the map's own pointer type, so one lambda serves all five
        // maps. A repeated name gets a fresh item.
        slot = std::make_unique<typename std::remove_reference_t<decltype(slot)>::element_type>(name);
        return slot.get();
    };
    if (String::EqualNoCase(tag, "server")) {
        return store(m_serverItems);
    }
    if (String::EqualNoCase(tag, "serverpath")) {
        return store(m_serverPaths);
    }
    if (String::EqualNoCase(tag, "timeslot")) {
        return store(m_timeslots);
    }
    if (String::EqualNoCase(tag, "transport")) {
        return store(m_transports);
    }
    if (String::EqualNoCase(tag, "parameter")) {
        return store(m_parameters);
    }
    return nullptr;
}

bool ManifestInfo::ReadDirectFileFromBuffer(const char* text, size_t length) {
    if (text == nullptr || length > m_limits.maxTextBytes) {
        Fail("ManifestInfo::ReadDirectFileFromBuffer - manifest text too large");
        return false;
    }
    // The text ends at its first NUL; a copy makes it end there in any case.
    std::string copy(text, strnlen(text, length));
    // Taken over the full length passed in, and before parsing, so a text that fails later still
    // leaves its digest.
    m_digests.push_back(Hash::MD5DigestValue(text, length));
    ManifestItem* current = nullptr;
    std::string tag;
    std::string value;
    for (size_t at = 0; at < copy.size();) {
        size_t consumed = 0;
        if (!GetItemTag(copy.c_str() + at, &value, &tag, &consumed)) {
            Fail("ManifestInfo::ReadDirectFileFromBuffer - GetItemTag failed");
            return false;
        }
        at += consumed;
        if (tag.empty()) {
            continue;
        }
        if (String::EqualNoCase(tag.c_str(), "version")) {
            m_version = ParseInt32(value.c_str());
            // Version 1 ends the read without pushing an error; m_version keeps the value.
            if (m_version == 1) {
                return false;
            }
        } else if (String::EqualNoCase(tag.c_str(), "manifest")) {
            if (!ReadNested(value.c_str(), &ManifestInfo::ReadManifest, value.c_str())) {
                Fail("ManifestInfo::ReadDirectFileFromBuffer - manifest tag failed");
                return false;
            }
        } else if (String::EqualNoCase(tag.c_str(), "manifest_partial")) {
            // The server items read so far are turned into the list first. The partial manifest is
            // read by URL when that still leaves no server.
            if (m_servers->IsEmpty()) {
                AddServersToList();
            }
            bool read = false;
            if (m_servers->IsEmpty()) {
                read = ReadNested(value.c_str(), &ManifestInfo::ReadIndirectFileByUrl, value.c_str());
            } else {
                // The prefix keeps this key apart from a "manifest" line with the same value:
                // "a.txt" and "partial:a.txt" are separate reads.
                std::string key = "partial:" + value;
                read = ReadNested(key.c_str(), nullptr, value.c_str());
            }
            if (!read) {
                Fail("ManifestInfo::ReadDirectFileFromBuffer - manifest_partial tag failed");
                return false;
            }
        } else if (current == nullptr || !current->ReadAttribute(tag.c_str(), value.c_str())) {
            current = AddItem(tag.c_str(), value.c_str());
            // An unknown tag or refused name is reported but does not end the read. With current
            // null, the next lines go straight to AddItem until one starts an item.
            if (current == nullptr) {
                Fail("ManifestInfo::ReadDirectFileFromBuffer - Tag Parsing failed");
            }
        }
    }
    return true;
}

bool ManifestInfo::ReadNested(const char* key, bool (ManifestInfo::*read)(const char*),
                              const char* reference) {
    // With a limit of 2, calls at depth 0 and 1 go on and one at depth 2 fails.
    if (m_nesting >= m_limits.maxNesting) {
        Fail("ManifestInfo::ReadNested - manifests nested too deeply");
        return false;
    }
    // The key is inserted before the read, so manifests that name each other come to an end here.
    if (!m_nestedRead.insert(key).second) {
        return true;  // already read during this load
    }
    ++m_nesting;
    bool result = read != nullptr ? (this->*read)(reference) : ReadIndirectFile(m_servers, reference);
    --m_nesting;
    return result;
}
