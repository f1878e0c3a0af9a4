// Pieces of the extraction and worker tests: a window stand-in with a cancel
// switch and a hook on its progress steps, and installer archives written by the fixture writer (MD5
// attributes, a listfile) as files or nested inside an installer archive.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "archive/ArcFile.h"
#include "setup/UiController.h"

namespace KvTest {

class FakeUi final : public Bootstrapper::UiController {
public:
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
    int32_t getStage() override { return stage; }
    bool isCancelled() override { return cancelAfter >= 0 && polls++ >= cancelAfter; }
    void setProgress(int32_t stage, float fraction) override {
        progress.emplace_back(stage, fraction);
        if (afterProgress) {
            afterProgress(progress.size());
        }
    }
    void setHidden(bool value) override { hidden = value; }
    void setSecondaryFlag(bool) override {}
    bool isHidden() override { return hidden; }
    void setIgrPathRequested(bool value) override { igrRequested = value; }
    bool isIgrPathRequested() override {
        ++igrPolls;
        if (answerIgrAfter >= 0 && igrPolls > answerIgrAfter) {
            igrRequested = false;
        }
        return igrRequested;
    }
    void setIgrPathChosen(bool value) override { igrChosen = value; }
    bool isIgrPathChosen() override { return igrChosen; }

    // -1: never cancelled; n: cancelled from the (n+1)th question on.
    int cancelAfter = -1;
    int polls = 0;
    bool hidden = false, igrRequested = false, igrChosen = false;
    int igrPolls = 0, answerIgrAfter = -1;
    int32_t stage = 0;  // the stage the window shows
    std::vector<std::pair<int32_t, float>> progress;
    // Runs after each progress step with the number of steps so far.
    std::function<void(size_t)> afterProgress;
};

struct TreeEntry {
    std::string name;  // '\\' separated; a trailing '\\' names an empty folder
    std::string data;
};

// An archive of the entries with "(listfile)" and MD5 "(attributes)".
std::vector<uint8_t> InstallerArchiveBytes(const std::vector<TreeEntry>& entries, bool withMd5 = true);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// An installer archive at path that carries the inner archive as "SetupOSX.vsa".
void WriteInstallerWithNestedSetup(const std::string& path, const std::vector<TreeEntry>& inner);
// Opens "SetupOSX.vsa" inside the archive at path as an archive of its own.
ArchiveHandle OpenNestedSetup(const std::string& path);

std::string ReadText(const std::string& path);
void WriteText(const std::string& path, const std::string& text);

}  // namespace KvTest
