// The line-keeping writer of the crash tests.
#include "tests/core/crash/CrashTestSupport.h"

#include <cstdarg>
#include <cstdio>

#include <gtest/gtest.h>

#include "platform/PlatformTesting.h"
#include "platform/SpecialFolders.h"
#include "platform/UserDefaults.h"
#include "tests/support/TempDir.h"

namespace KvCrashTest {

// vsnprintf stops at the buffer's size, so a line longer than 2047 characters is kept cut off
// rather than running past the array.
void LinesWriter::WriteLine(const char* format, ...) {
    char line[2048];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof(line), format, arguments);
    va_end(arguments);
    m_lines.emplace_back(line);
}

std::string LinesWriter::Text() const {
    std::string text;
    for (const std::string& line : m_lines) {
        // Each line gets its own break, the last one too: "a" and "b" give "a\nb\n", and no lines
        // give an empty text.
        text += line + "\n";
    }
    return text;
}

void InstallWithoutFaultHandlers(const Korvanta::Debug::CrashReporterConfiguration& config) {
    KvTest::TempDir root;
    Korvanta::Platform::SetFolderRootForTesting(root.Path().c_str());
    // The key has to be written after the folder root is switched and before the installation,
    // which looks it up there.
    EXPECT_TRUE(Korvanta::Platform::SetUserDefault(Korvanta::Debug::kDisableExceptionHandlerKey, "1"));
    Korvanta::Debug::InstallExceptionHandling(&config);
    Korvanta::Platform::SetFolderRootForTesting(nullptr);
}

}  // namespace KvCrashTest
