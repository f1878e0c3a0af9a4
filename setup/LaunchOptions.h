// The setup's options: the table of option names, the option map, and the
// text functions that read them from the command line, from a restarted
// copy's arguments and from the ".DEBUG" option file, and write them out.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace Bootstrapper {

enum OptionKind : int {
    kOptionInvalid = 0,
    kOptionAgentDir,
    kOptionTvrkDir,
    kOptionClientDir,
    kOptionDebug,
    kOptionPatchUrl,
    kOptionSetupDir,
    kOptionSpawned,
    kOptionTomePath,
    kOptionAgentUrl,
    kOptionProcessPath,
    kOptionElevated,
    kOptionError,
    kOptionMfilUrl,
    kOptionLatestVersion,
    kOptionFixPermissions,
    kOptionIgr,
    kOptionForceUpdate,
    kOptionMigrate,
    kOptionTransport,
    kOptionLang,
    kOptionLineSeparator,
    kOptionByteOrderMark,
    kOptionAssign,
    kOptionPrefix,
    kOptionCount
};

extern const char* const OptionTable[kOptionCount];

// Byte-wise key order; keys as the user wrote them.
using OptionMap = std::map<std::string, std::string>;

// Space, form feed, line feed, carriage return, tab, vertical tab and the
// double quote.
extern const char* const kTrimSet;
std::string TrimRight(const std::string& text, const char* set = kTrimSet);
std::string TrimLeft(const std::string& text, const char* set = kTrimSet);
std::string Trim(const std::string& text, const char* set = kTrimSet);

// "--key=value" or "--key" into the map (trimmed); other texts are ignored.
void ParseOption(const std::string& text, OptionMap& map, bool overwrite);
// The single argument string an older copy packed its options into.
void SplitElevatedArguments(const std::string& text, OptionMap& map);
// Appends one entry: with newline, "\n" between entries and the bare value;
// else one space between entries and the value in double quotes.
void AppendOption(std::string& arguments, const std::string& key, const std::string& value, bool newline);
std::string JoinOptions(const OptionMap& map, bool newline);
// The program path with its extension replaced by ".DEBUG"; "" when the
// file is missing or unreadable. A leading byte-order mark is removed.
std::string ReadDebugOptionFile(const std::string& programPath);
// The option file's lines, each as "--" and the trimmed line, without
// overwriting what the map holds.
void ParseDebugOptions(const std::string& text, OptionMap& map);
// The restart's argument vector: "--elevated" first, then one argument per
// other option ("--key" or "--key=value"). Entries that could not travel as
// exactly one option (no "--" prefix, a line break, which an elevated
// launch would split) are left out.
std::vector<std::string> BuildRespawnArguments(const OptionMap& map);

}  // namespace Bootstrapper
