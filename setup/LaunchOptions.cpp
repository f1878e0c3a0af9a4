// Reading and writing the setup's options.
#include "setup/LaunchOptions.h"

#include "core/file/File.h"

namespace Bootstrapper {

// Reads option texts into a map and writes the map out again. Separate arguments, the packed
// string and the option file all end in ParseOption, whose overwrite flag decides whether a later
// source replaces an earlier one. On the way out, JoinOptions builds one text and
// BuildRespawnArguments one argument per option, both in the map's key order. The table is indexed
// by OptionKind, so its entries must stay in the order of that enum.
const char* const OptionTable[kOptionCount] = {
    "invalid",        "--agentdir",    "--tvrkdir",     "--clientdir",       "--debug",
    "--patchurl",     "--setupdir",    "--spawned",     "--tomepath",        "--agenturl",
    "--processpath",  "--elevated",    "--error",       "--mfilurl",         "--latestversion",
    "--fixpermissions", "--igr",       "--forceupdate", "--migrate",         "--transport",
    "--lang",         "\n",            "\xEF\xBB\xBF",  "=",                 "--"};

// The double quote is in the set so that trimming also unwraps a packed value: "\"deDE\"" becomes
// "deDE".
const char* const kTrimSet = " \f\n\r\t\v\"";

std::string TrimRight(const std::string& text, const char* set) {
    size_t last = text.find_last_not_of(set);
    // A text made up only of characters of the set, or an empty one, gives an empty string.
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

std::string TrimLeft(const std::string& text, const char* set) {
    size_t first = text.find_first_not_of(set);
    return first == std::string::npos ? std::string() : text.substr(first);
}

std::string Trim(const std::string& text, const char* set) { return TrimLeft(TrimRight(text, set), set); }

void ParseOption(const std::string& text, OptionMap& map, bool overwrite) {
    if (text.compare(0, 2, "--") != 0)
        return;
    // Only the first "=" splits, so "--key=a=b" gives the key "--key" and the value "a=b". Without
    // one, the value is empty.
    size_t assign = text.find('=');
    std::string key = Trim(assign == std::string::npos ? text : text.substr(0, assign));
    std::string value = assign == std::string::npos ? std::string() : Trim(text.substr(assign + 1));
    if (overwrite || map.find(key) == map.end())
        map[key] = value;
}

// The packed form is "--elevated --key=\"value\" --key ...". A quoted value
// is taken whole, so a "--" inside it starts no option; an unquoted value
// ends at the next blank. The packer never escaped a quote, so no value of
// the form holds one.
void SplitElevatedArguments(const std::string& text, OptionMap& map) {
    // For example, --elevated --lang="a --b" --debug yields three pieces: --elevated, --lang="a
    // --b" and --debug.
    size_t at = 0;
    while (at < text.size()) {
        size_t start = text.find("--", at);
        if (start == std::string::npos)
            return;
        size_t end = start;
        while (end < text.size() && text[end] != '=' && text[end] != ' ') ++end;
        if (end < text.size() && text[end] == '=') {
            ++end;
            if (end < text.size() && text[end] == '"') {
                size_t close = text.find('"', end + 1);
                // A quote that is never closed takes the rest of the text as its value.
                end = close == std::string::npos ? text.size() : close + 1;
            } else {
                while (end < text.size() && text[end] != ' ') ++end;
            }
        }
        std::string piece = text.substr(start, end - start);
        // A bare "--" names no option and is dropped.
        if (piece.size() > 2)
            ParseOption(piece, map, true);
        // The two dashes are neither "=" nor a blank, so end is at least two past start and each
        // round moves forward.
        at = end;
    }
}

void AppendOption(std::string& arguments, const std::string& key, const std::string& value, bool newline) {
    std::string k = Trim(key);
    std::string v = Trim(value);
    if (k.empty())
        return;
    // The separator goes before an entry, so the first one has none and nothing trails the last.
    if (!arguments.empty())
        arguments += newline ? "\n" : " ";
    arguments += k;
    if (!v.empty())
        arguments += newline ? "=" + v : "=\"" + v + "\"";
}

// With "--debug" and "--lang" set to "deDE", the result is --debug --lang="deDE" or, with newline,
// the lines --debug and --lang=deDE.
std::string JoinOptions(const OptionMap& map, bool newline) {
    std::string arguments;
    for (const auto& [key, value] : map) AppendOption(arguments, key, value, newline);
    return arguments;
}

std::string ReadDebugOptionFile(const std::string& programPath) {
    size_t slash = programPath.find_last_of('/');
    size_t dot = programPath.find_last_of('.');
    std::string path = programPath;
    // Cut at the file name's own extension: the same text earlier in the
    // path (a folder "Disk.app") must not shorten it.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        path = programPath.substr(0, dot);
    // "/Apps/Setup.app" becomes "/Apps/Setup.DEBUG"; a file name without a dot just gets the
    // ending added.
    path += ".DEBUG";
    Korvanta::File::FileHandle* file = nullptr;
    if (!Korvanta::File::IsPlainFile(path.c_str()) || !Korvanta::File::Open(path.c_str(), Korvanta::File::kOpenRead, &file))
        return "";
    Korvanta::File::FileInfo info{};
    std::string text;
    // An option file is a few lines; a huge one is not one.
    if (Korvanta::File::GetFileInfo(file, &info) && info.m_size > 0 && info.m_size <= (1u << 20)) {
        text.resize(static_cast<size_t>(info.m_size));
        // A failed read drops the whole text, so no half-read option is taken.
        if (!Korvanta::File::ReadExact(file, text.data(), 0, static_cast<uint32_t>(text.size()), 0))
            text.clear();
    }
    Korvanta::File::Close(file);
    // Trim does not remove the mark, so left in place it would become part of the first option's
    // key.
    if (text.compare(0, 3, OptionTable[kOptionByteOrderMark]) == 0)
        text.erase(0, 3);
    return text;
}

void ParseDebugOptions(const std::string& text, OptionMap& map) {
    std::string whole = Trim(text);
    size_t start = 0;
    while (start <= whole.size() && !whole.empty()) {
        // After the first round start stands on a line break, so the search begins one past it;
        // Trim then removes that break from the line. "debug\n\nlang=deDE" gives "--debug", a
        // skipped blank line and "--lang=deDE".
        size_t end = whole.find('\n', start + (start == 0 ? 0 : 1));
        std::string line = Trim(whole.substr(start, end == std::string::npos ? std::string::npos : end - start));
        std::string option = "--" + line;
        if (option.size() > 2)
            ParseOption(option, map, false);
        if (end == std::string::npos)
            break;
        start = end;
    }
}

std::vector<std::string> BuildRespawnArguments(const OptionMap& map) {
    std::vector<std::string> arguments{OptionTable[kOptionElevated]};
    for (const auto& [key, value] : map) {
        std::string k = Trim(key);
        std::string v = Trim(value);
        // "--elevated" already leads the list and must not appear twice.
        if (k.empty() || k == OptionTable[kOptionElevated])
            continue;
        if (k.compare(0, 2, "--") != 0 || k.find('\n') != std::string::npos || v.find('\n') != std::string::npos)
            continue;
        // The value needs no quotes: each argument is an element of its own, so a blank inside it
        // does not split it.
        arguments.push_back(v.empty() ? k : k + "=" + v);
    }
    return arguments;
}

}  // namespace Bootstrapper
