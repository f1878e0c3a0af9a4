// Every project include of the tree against the table of layers and public
// headers: a library includes only its own headers, those of platform and
// core, and the one public header of each library below it; a testing
// header ("...Testing.h") serves its own library and the tests; product
// code includes nothing of tests/ or testbed/, and the sample nothing of
// tests/. Product headers declare no "...ForTesting" function.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Lowest first; a library may use only those before it.
const std::vector<std::string> kLibraries = {"platform", "core",       "archive", "streaming",
                                             "agent",    "versioning", "setup"};
// Every library below them may be included whole.
const std::set<std::string> kOpenLibraries = {"platform", "core"};
// Platform and core have no entry because they are open as a whole. A new library needs a line
// here as well as its place in kLibraries, or its headers are refused to all code outside it.
const std::map<std::string, std::string> kPublicHeaders = {
    {"archive", "archive/ArcFile.h"},         {"streaming", "streaming/Streaming.h"},
    {"agent", "agent/Agent.h"},               {"versioning", "versioning/Versioning.h"},
    {"setup", "setup/Setup.h"},
};
// What the tests, the sample and the benchmark share; never product code.
const std::string kTestbed = "testbed";

// The header is kept as written between the quotes, and the checks read its first folder as the
// library it belongs to.
struct Include {
    std::string from;  // relative to the root
    int line;
    std::string header;
};

// "core/time/Time.h" gives "core". Without a slash, find returns npos and the whole string comes
// back, so an include such as "Time.h" names no known folder and is not collected.
std::string TopFolder(const std::string& path) {
    return path.substr(0, path.find('/'));
}

// The index in kLibraries is the layer: platform is 0, agent is 4. Folders that are not libraries,
// such as tests or sample, give -1, which Refusal takes as having no layer to keep to.
int LayerOf(const std::string& library) {
    const auto found = std::find(kLibraries.begin(), kLibraries.end(), library);
    return found == kLibraries.end() ? -1 : int(found - kLibraries.begin());
}

// The name has to be longer than the suffix, which also keeps the subtraction in compare from
// going below zero.
bool IsTestingHeader(const std::string& header) {
    const std::string suffix = "Testing.h";
    return header.size() > suffix.size() && header.compare(header.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Files with other extensions are not scanned, so a new kind of source has to be added here before
// its includes are checked.
bool IsSource(const fs::path& path) {
    const std::string extension = path.extension().string();
    return extension == ".h" || extension == ".cpp" || extension == ".cc" || extension == ".c";
}

// Paths come back relative to the root and with forward slashes, the form TopFolder splits on.
// They are sorted because directory iteration has no fixed order. A missing folder gives an empty
// list, not an error.
std::vector<std::string> SourcesBelow(const fs::path& root, const std::string& folder) {
    std::vector<std::string> files;
    if (!fs::is_directory(root / folder)) {
        return files;
    }
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / folder)) {
        if (entry.is_regular_file() && IsSource(entry.path())) {
            files.push_back(fs::relative(entry.path(), root).generic_string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> AllSources(const fs::path& root) {
    std::vector<std::string> files;
    std::vector<std::string> folders = kLibraries;
    // ProjectIncludes names the same four folders. A folder added only here would have its files
    // read, but includes of its own headers would go unnoticed.
    folders.insert(folders.end(), {"sample", "bench", "tests", kTestbed});
    for (const std::string& folder : folders) {
        const std::vector<std::string> below = SourcesBelow(root, folder);
        files.insert(files.end(), below.begin(), below.end());
    }
    return files;
}

// The quoted includes of the project's own folders.
std::vector<Include> ProjectIncludes(const fs::path& root, const std::string& file) {
    // The raw string needs the delimiter "re" because the pattern itself contains a parenthesis
    // followed by a quote, which would end a plain one. Anchoring at the line start skips includes
    // commented out with slashes, and angle brackets never match.
    static const std::regex kInclude(R"re(^\s*#\s*include\s+"([^"]+)")re");
    std::set<std::string> tops(kLibraries.begin(), kLibraries.end());
    tops.insert({"sample", "bench", "tests", kTestbed});
    std::vector<Include> includes;
    std::ifstream in(root / file);
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
        std::smatch match;
        if (std::regex_search(text, match, kInclude) && tops.count(TopFolder(match[1].str())) != 0) {
            // str() copies the header out; the match only points into text, which the next getline
            // overwrites.
            includes.push_back({file, line, match[1].str()});
        }
    }
    return includes;
}

// Empty when the include keeps to the table, else why it does not.
std::string Refusal(const Include& include) {
    // The rules run in order and the first that applies decides. Folders outside the libraries
    // come first, then a library's own and the open headers, then testing headers, and last the
    // public header and its layer.
    const std::string from = TopFolder(include.from);
    const std::string to = TopFolder(include.header);
    const bool fromTests = from == "tests";
    // tests/<library>/ and testbed/<library>/ belong to that library's tests.
    std::string owner = from;
    if (fromTests || from == kTestbed) {
        // The extra 1 skips the slash: "tests/agent/client/AgentManagerTest.cpp" leaves
        // "agent/client/AgentManagerTest.cpp", so the owner is agent and its internal headers are
        // allowed. For tests/support/ the owner is "support", which is no library, so only public
        // and testing headers remain besides the open ones.
        const std::string rest = include.from.substr(from.size() + 1);
        owner = TopFolder(rest);
    }
    // The testbed and the sample are refused here too, since neither counts as tests or benchmark.
    if (to == "tests") {
        if (fromTests || from == "bench") {
            return "";
        }
        return "only the tests and the benchmark include tests/";
    }
    if (to == kTestbed) {
        if (fromTests || from == kTestbed || from == "bench" || from == "sample") {
            return "";
        }
        return "product code includes nothing of testbed/";
    }
    // A header of one of the libraries.
    if (owner == to || kOpenLibraries.count(to) != 0) {
        return "";
    }
    // This has to come before the public-header check, which would refuse the tests a header like
    // archive/ArchiveTesting.h. A library's own testing header was accepted above. The benchmark,
    // the sample and the testbed get no exemption.
    if (IsTestingHeader(include.header)) {
        return fromTests ? "" : "a testing header serves its own library and the tests";
    }
    const auto publicHeader = kPublicHeaders.find(to);
    if (publicHeader == kPublicHeaders.end() || publicHeader->second != include.header) {
        return "code outside " + to + " includes only its public header";
    }
    // The layer is that of the folder itself, not of the owner, so tests and testbed code gets -1
    // and may use public headers of any layer. For libraries the order counts: setup (6) may
    // include agent/Agent.h (4), but archive (2) may not include streaming/Streaming.h (3).
    const int fromLayer = LayerOf(from);
    if (fromLayer >= 0 && LayerOf(to) > fromLayer) {
        return "a library uses only the libraries below it";
    }
    return "";
}

// KV_SOURCE_ROOT has to be defined for the compile and name the source tree; all files are found
// relative to it.
const fs::path kRoot = KV_SOURCE_ROOT;

// Catches a table entry whose library name is misspelt or whose header has been moved, either of
// which would make the checks refuse correct includes.
TEST(IncludeLayers, TheTableKnowsEveryPublicHeader) {
    for (const auto& [library, header] : kPublicHeaders) {
        EXPECT_GE(LayerOf(library), 0) << library;
        EXPECT_TRUE(fs::is_regular_file(kRoot / header)) << header;
    }
}

TEST(IncludeLayers, EveryIncludeKeepsToTheLayersAndPublicHeaders) {
    const std::vector<std::string> files = AllSources(kRoot);
    // With a wrong root there would be no files, and the loop below would pass without having
    // checked a single include.
    ASSERT_FALSE(files.empty()) << "no sources below " << kRoot;
    for (const std::string& file : files) {
        for (const Include& include : ProjectIncludes(kRoot, file)) {
            const std::string why = Refusal(include);
            // EXPECT rather than ASSERT, so one run lists every forbidden include with its file
            // and line.
            EXPECT_TRUE(why.empty()) << include.from << ":" << include.line << " includes \"" << include.header
                                     << "\": " << why;
        }
    }
}

// Stricter than Refusal, which lets a library include its own headers freely. A public header that
// did so would pass internal headers on to everyone who includes it.
TEST(IncludeLayers, PublicHeadersIncludeNothingOfTheirLibrary) {
    for (const auto& [library, header] : kPublicHeaders) {
        for (const Include& include : ProjectIncludes(kRoot, header)) {
            const std::string to = TopFolder(include.header);
            // The open libraries must be tested first: they have no entry in kPublicHeaders, and
            // at() throws for a missing key.
            EXPECT_TRUE(kOpenLibraries.count(to) != 0 || include.header == kPublicHeaders.at(to))
                << header << ":" << include.line << " includes \"" << include.header << "\"";
            EXPECT_NE(to, library) << header << " includes \"" << include.header << "\"";
        }
    }
}

TEST(IncludeLayers, ProductHeadersDeclareNoTestHooks) {
    // Works on the text of each line, so a call or a mention in a comment counts as much as a
    // declaration, provided the name is followed by a parenthesis.
    static const std::regex kHook(R"(\w+ForTesting\s*\()");
    for (const std::string& library : kLibraries) {
        for (const std::string& file : SourcesBelow(kRoot, library)) {
            // Testing headers are where such functions belong, and source files may define them,
            // so both are left out.
            if (fs::path(file).extension() != ".h" || IsTestingHeader(file)) {
                continue;
            }
            std::ifstream in(kRoot / file);
            std::string text;
            for (int line = 1; std::getline(in, text); ++line) {
                EXPECT_FALSE(std::regex_search(text, kHook)) << file << ":" << line << ": " << text;
            }
        }
    }
}

// The checks themselves, on includes made up for them.
TEST(IncludeLayers, RefusesWhatTheTableForbids) {
    struct Case {
        const char* from;
        const char* header;
        bool allowed;
    };
    const Case cases[] = {
        {"setup/AgentManager.cpp", "agent/Agent.h", true},
        {"setup/AgentManager.cpp", "agent/manager/AgentManagerImpl.h", false},
        {"setup/app/main.cpp", "archive/signature/SignatureKey.h", false},
        {"agent/transport/SendHttpRequest.cpp", "streaming/url/curl/CurlTransfer.h", false},
        {"archive/open/ArchiveOpen.cpp", "archive/handles/ArchiveHandle.h", true},
        {"archive/open/ArchiveOpen.cpp", "core/iostack/HArcFile.h", true},
        {"archive/open/ArchiveOpen.cpp", "streaming/Streaming.h", false},
        {"streaming/layer/StreamedFile.cpp", "setup/Setup.h", false},
        {"setup/SetupWorker.cpp", "archive/ArchiveTesting.h", false},
        {"tests/setup/SetupWorkerTest.cpp", "archive/ArchiveTesting.h", true},
        {"tests/setup/AgentTestSupport.h", "agent/policies/PolicyHandler.h", false},
        {"tests/support/StreamingManifest.cpp", "streaming/queue/BasicQueue.h", false},
        {"tests/agent/client/AgentManagerTest.cpp", "agent/manager/AgentManagerImpl.h", true},
        {"testbed/agent/StandinAgent.cpp", "agent/json/JsonAccess.h", true},
        {"bench/LookupBench.cpp", "archive/lookup/FileLookup.h", false},
        {"bench/ReadBench.cpp", "tests/support/NginxServer.h", true},
        {"sample/agent/SampleAgentMain.cpp", "tests/agent/standin/StandinAgent.h", false},
        {"sample/agent/SampleAgentMain.cpp", "testbed/agent/StandinAgent.h", true},
        {"setup/SetupWorker.cpp", "testbed/archive/ArchiveFixtureWriter.h", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Refusal({c.from, 1, c.header}).empty(), c.allowed) << c.from << " -> " << c.header;
    }
}

}  // namespace
