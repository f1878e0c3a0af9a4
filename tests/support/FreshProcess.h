// For the few tests that look at what start-up alone leaves behind: the test
// runs again, on its own, in a new process of the same test program, so
// nothing an earlier test did can show.
#pragma once

namespace KvTest {

// True inside the new process made by RerunInFreshProcess.
bool InFreshProcess();

// Runs the calling test alone in a new process of this program and answers
// its exit status (0: it passed; 201: it did not exit normally); the new
// process's output goes to this one's. 255 when it could not be started.
int RerunInFreshProcess();

}  // namespace KvTest
