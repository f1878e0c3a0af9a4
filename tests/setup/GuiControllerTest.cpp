// The GUI controller: progress arithmetic over the stage weights, its
// counted lifetime, the defaults of the interface, and the error hand-over
// from the worker to the window.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "setup/GuiController.h"

using namespace Bootstrapper;

namespace {

// Drives the controller as its two users do: a worker that reports progress, errors and the end,
// and a window that reads them. Objects come from new with a count of one and go away through
// release, so no test deletes them directly. The last test runs both sides at once and checks that
// an error code is never visible before its full text.
TEST(GuiController, ProgressIsTheShareOfTheWholeRun) {
    auto* gui = new GuiController;
    EXPECT_EQ(gui->getStage(), 0);
    EXPECT_FLOAT_EQ(gui->getOverallProgress(), 0.0f);  // a run that reports nothing
    struct Case {
        int32_t stage;
        float fraction;
        float expected;
    };
    // Stage 0 is worth 0.05 and stage 7 starts at 0.95. Fractions are clamped to 0..1: stage 2 at
    // 2.0 gives its end, 0.3, which is also where stage 3 at -1.0 starts.
    for (const Case& c :
         {Case{0, 1.0f, 0.05f}, Case{7, 0.0f, 0.95f}, Case{4, 0.5f, 0.475f}, Case{7, 1.0f, 1.0f},
          Case{0, 0.0f, 0.0f}, Case{2, 2.0f, 0.3f}, Case{3, -1.0f, 0.3f}}) {
        gui->setProgress(c.stage, c.fraction);
        EXPECT_EQ(gui->getStage(), c.stage);
        EXPECT_FLOAT_EQ(gui->getOverallProgress(), c.expected) << c.stage << " at " << c.fraction;
    }
    gui->setProgress(8, 0.5f);  // no such stage: nothing changes
    gui->setProgress(-1, 0.5f);
    EXPECT_EQ(gui->getStage(), 3);
    EXPECT_FLOAT_EQ(gui->getOverallProgress(), 0.3f);
    EXPECT_EQ(gui->release(), 0);
}

TEST(GuiController, LastReleaseDestroysIt) {
    auto* gui = new GuiController;
    gui->setError(16, "a title that goes with it");
    EXPECT_EQ(gui->addRef(), 2);
    EXPECT_EQ(gui->release(), 1);
    // Still readable, because the first release left one reference.
    EXPECT_EQ(gui->getErrorCode(), 16);
    EXPECT_EQ(gui->release(), 0);  // ASan reports a leak or double free here
}

// Tracks progress only; the rest keeps the interface's defaults.
class ProgressOnly final : public UiController {
public:
    // Constant counts suit an object that lives on the stack and must not delete itself.
    int32_t addRef() override { return 1; }
    int32_t release() override { return 0; }
    void setProgress(int32_t stage, float) override { last = stage; }
    void setHidden(bool) override {}
    void setSecondaryFlag(bool) override {}
    bool isHidden() override { return false; }
    void setIgrPathRequested(bool) override {}
    bool isIgrPathRequested() override { return false; }
    void setIgrPathChosen(bool) override {}
    bool isIgrPathChosen() override { return false; }
    int32_t last = -1;
};

TEST(GuiController, InterfaceDefaultsAnswerNothing) {
    ProgressOnly progress;
    // Calls go through the interface, so the defaults answer except where ProgressOnly overrides
    // them.
    UiController& ui = progress;
    EXPECT_EQ(ui.getStage(), 0);
    EXPECT_EQ(ui.getUiState(), 0);
    EXPECT_FALSE(ui.isCancelled());
    ui.setFinished();
    ui.setError(3, "ignored");
    ui.setProgress(5, 0.5f);
    EXPECT_EQ(progress.last, 5);
}

TEST(GuiController, WindowSeesTheWholeTextOfANewCode) {
    auto* gui = new GuiController;
    // A long text gives a reader time to catch a half-written one. The worker holds it by
    // reference, so it has to outlive the join.
    const std::string title(4000, 'x');
    std::thread worker([gui, &title] {
        gui->setError(10, title.c_str());
        gui->setFinished();
    });
    while (!gui->isFinished()) {
        // The code acts as the signal: once it is non-zero, the text must be complete. The loop
        // may end without seeing it, so both are checked again after the join.
        if (gui->getErrorCode() != 0) {
            EXPECT_EQ(gui->getErrorText(), title);
        }
        std::this_thread::yield();
    }
    worker.join();
    EXPECT_EQ(gui->getErrorCode(), 10);
    EXPECT_EQ(gui->getErrorText(), title);
    gui->setUiState(kUiError);
    gui->setCancelled(true);
    EXPECT_EQ(gui->getUiState(), kUiError);
    EXPECT_TRUE(gui->isCancelled());
    gui->release();
}

}  // namespace
