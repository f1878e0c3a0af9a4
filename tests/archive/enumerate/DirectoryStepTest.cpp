// The directories derived from file names: each folder reported once,
// outermost first, for names nested any depth below the prefix.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/enumerate/DirectoryStep.h"

namespace {

using Korvanta::Vessa::NextDirectory;
using Korvanta::Vessa::SeenDirectories;

std::vector<std::string> AllDirectories(const char* name, SeenDirectories* seen) {
    std::vector<std::string> found;
    for (int guard = 0; guard < 100; ++guard) {
        std::optional<std::string> next = NextDirectory(name, seen);
        if (!next) {
            return found;
        }
        found.push_back(*next);
    }
    ADD_FAILURE() << "the walk does not end for " << name;
    return found;
}

struct StepCase {
    std::vector<std::string> m_seen;
    std::vector<std::string> m_names;
    std::vector<std::string> m_reported;  // over all the names, in order
};

TEST(DirectoryStepTest, FoldersReportedOnceFromTheOutermost) {
    const StepCase cases[] = {
        {{"Data"}, {"Data\\a\\b.txt", "Data\\c.txt"}, {"Data\\a"}},
        {{"Data"}, {"Data\\a\\x\\y\\z.txt"}, {"Data\\a", "Data\\a\\x", "Data\\a\\x\\y"}},
        {{"Data"},
         {"Data\\a\\x\\y.txt", "Data\\a\\x\\w.txt", "Data\\a\\q\\r.txt", "Data\\b\\s.txt"},
         {"Data\\a", "Data\\a\\x", "Data\\a\\q", "Data\\b"}},
        {{"Data\\a"}, {"Data\\a\\b\\c\\d\\e.txt"}, {"Data\\a\\b", "Data\\a\\b\\c", "Data\\a\\b\\c\\d"}},
        // With an empty prefix the walk reaches the top without meeting a
        // reported folder: nothing is ever reported.
        {{""}, {"a\\b.txt", "a\\b\\c\\d.txt", "top.txt"}, {}},
        // Names outside every reported folder give nothing either.
        {{"Data"}, {"Other\\a\\b.txt"}, {}},
    };
    for (const StepCase& c : cases) {
        SeenDirectories seen(c.m_seen.begin(), c.m_seen.end());
        std::vector<std::string> reported;
        for (const std::string& name : c.m_names) {
            for (const std::string& directory : AllDirectories(name.c_str(), &seen)) {
                reported.push_back(directory);
            }
        }
        EXPECT_EQ(reported, c.m_reported) << c.m_names.front();
    }
}

}  // namespace
