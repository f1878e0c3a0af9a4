// Path ids: spellings of one absolute path share an id, relative texts are
// resolved again in the working folder of each call, and cleared paths get
// new, larger ids.
#include "streaming/layer/PathIdRegistry.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/ScopedRestore.h"
#include "tests/support/TempDir.h"

using Korvanta::Streaming::PathIdRegistry;

namespace {

TEST(PathIdRegistry, RelativeTextsFollowTheWorkingFolder) {
    KvTest::TempDir first;
    KvTest::TempDir second;
    KvTest::ScopedRestore<std::filesystem::path> folder(
        std::filesystem::current_path(),
        [](std::filesystem::path path) { std::filesystem::current_path(path); });
    std::filesystem::current_path(first.Path());
    const uint32_t inFirst = PathIdRegistry::GetId("Data/Base.dat");
    EXPECT_NE(inFirst, 0u);
    EXPECT_EQ(PathIdRegistry::GetId("data\\base.dat"), inFirst);
    EXPECT_EQ(PathIdRegistry::GetId("./Data/base.DAT"), inFirst);
    EXPECT_EQ(PathIdRegistry::GetId((first / "data/base.dat").c_str()), inFirst);
    std::filesystem::current_path(second.Path());
    const uint32_t inSecond = PathIdRegistry::GetId("Data/Base.dat");
    EXPECT_NE(inSecond, inFirst);  // the same text names another file here
    EXPECT_EQ(PathIdRegistry::GetId((second / "Data/Base.dat").c_str()), inSecond);

    Korvanta::Streaming::ClearPathIdRegistry();
    EXPECT_GT(PathIdRegistry::GetId((first / "data/base.dat").c_str()), inSecond);
}

}  // namespace
