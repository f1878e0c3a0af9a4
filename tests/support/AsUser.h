// Runs a step of a test as an ordinary user: a forked child drops to the
// given user (nobody, 65534, by default) and runs the body, whose answer
// comes back as the child's exit status. Tests run as root, so this is how
// they see what an ordinary user sees.
#pragma once

#include <sys/types.h>

#include <functional>

namespace KvTest {

constexpr uid_t kNobody = 65534;

// 0 when the body answered 0; the body's non-zero answer (keep it below 200)
// names the check that failed; 200 and above: the child could not drop its
// rights (200) or did not exit normally (201).
int RunAsUser(const std::function<int()>& body, uid_t uid = kNobody);

// Waits for a forked child: its exit status, or 201 when it did not exit
// normally.
int WaitForExitStatus(pid_t child);

}  // namespace KvTest
