// Permission tests and owner-only repairs, seen by root and by an ordinary
// user, with symbolic links that lead out of the repaired folder.
#include "core/path/Permissions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "core/error/ErrorState.h"
#include "core/file/File.h"
#include "tests/support/AsUser.h"
#include "tests/support/TempDir.h"

using namespace Korvanta;

namespace {

// Checks permission queries and repairs on real files in a temporary folder that each test makes
// for itself. Two helpers set a path's exact mode and read it back, so expectations are plain
// octal modes. Two tests prepare files that belong to different users and then hand a lambda to
// RunAsUser; each step in it that can fail returns a number of its own, and 0 means that all of
// them held. Handing files to another user takes root's rights.
void Touch(const std::string& path, mode_t mode) {
    FILE* f = fopen(path.c_str(), "w");
    if (f) {
        fclose(f);
    }
    // Creating a file leaves the umask's mark on its mode, and opening an existing one keeps the
    // old mode, so the exact bits are set separately.
    chmod(path.c_str(), mode);
}

mode_t ModeOf(const std::string& path) {
    // lstat describes a link itself rather than its target. A path that cannot be examined gives
    // 0, which matches none of the modes expected below.
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(PermissionsTest, PosixPermissionBitsOfAnyone) {
    KvTest::TempDir dir;
    struct Case {
        mode_t mode;
        uint32_t access;
        bool granted;
    };
    // It does not matter who holds a bit: 0004 grants reading through others alone, 0020 writing
    // through the group alone. Rights asked for together must all be present, so 0666 fails for
    // read with execute.
    const Case cases[] = {
        {0400, File::kAccessRead, true},
        {0004, File::kAccessRead, true},
        {0200, File::kAccessRead, false},
        {0020, File::kAccessWrite, true},
        {0444, File::kAccessWrite, false},
        {0001, File::kAccessExecute, true},
        {0666, File::kAccessRead | File::kAccessExecute, false},
    };
    std::string path = dir / "f";
    for (const Case& c : cases) {
        Touch(path, c.mode);
        EXPECT_EQ(File::HasPosixPermission(path.c_str(), c.access), c.granted) << std::oct << c.mode;
    }
    // A missing path counts as permitted, so a true result does not prove that the file exists.
    EXPECT_TRUE(File::HasPosixPermission((dir / "missing").c_str(), File::kAccessRead));
}

TEST(PermissionsTest, RepairGrantsTheOwnerOnlyAndNeverThroughLinks) {
    KvTest::TempDir dir;
    std::string outside = dir / "outside";
    Touch(outside, 0400);
    std::string top = dir / "settings";
    ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((top + "/sub").c_str(), 0500), 0);
    Touch(top + "/sub/file", 0400);
    Touch(top + "/group-readable", 0440);
    ASSERT_EQ(symlink(outside.c_str(), (top + "/link").c_str()), 0);
    // Without the owner's write bit the top folder itself is incomplete, which gives the repair a
    // reason to go down into it.
    ASSERT_EQ(chmod(top.c_str(), 0550), 0);

    ASSERT_TRUE(File::RepairPermissions(top.c_str()));
    // Each mode gains 0700 and keeps its other bits: 0550 becomes 0750, 0440 becomes 0740. The
    // file behind the link stays at 0400.
    EXPECT_EQ(ModeOf(top), 0750u);
    EXPECT_EQ(ModeOf(top + "/sub"), 0700u);
    EXPECT_EQ(ModeOf(top + "/sub/file"), 0700u);
    EXPECT_EQ(ModeOf(top + "/group-readable"), 0740u);
    EXPECT_EQ(ModeOf(outside), 0400u);

    // Already complete for the owner: nothing is walked or changed.
    Touch(top + "/sub/file", 0400);
    EXPECT_TRUE(File::RepairPermissions(top.c_str()));
    // The top folder's mode alone decides: 0750 there is enough for success, though a file below
    // still lacks owner rights.
    EXPECT_EQ(ModeOf(top + "/sub/file"), 0400u);
    EXPECT_TRUE(File::ChmodRecursive(top.c_str()));  // the unconditional form walks
    EXPECT_EQ(ModeOf(top + "/sub/file"), 0700u);

    std::string linkTop = dir / "link-top";
    ASSERT_EQ(symlink(top.c_str(), linkTop.c_str()), 0);
    // A link given as the top is refused, even though it leads to a folder that could be repaired.
    EXPECT_FALSE(File::RepairPermissions(linkTop.c_str()));
    EXPECT_FALSE(File::RepairPermissions((dir / "missing").c_str()));
}

TEST(PermissionsTest, RepairReportsEveryFailureNotJustTheLast) {
    KvTest::TempDir dir;
    // The other user has to pass through this folder to reach anything below it.
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    std::string top = dir / "mixed";
    ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
    ASSERT_EQ(chown(top.c_str(), KvTest::kNobody, KvTest::kNobody), 0);
    // The owner's write bit is missing, so the repair has work to do here: 0555 should end as
    // 0755, and the owned 0444 file as 0744.
    ASSERT_EQ(chmod(top.c_str(), 0555), 0);
    Touch(top + "/roots-1", 0444);  // root's: nobody cannot change them
    Touch(top + "/roots-2", 0444);
    Touch(top + "/nobodys", 0444);
    ASSERT_EQ(chown((top + "/nobodys").c_str(), KvTest::kNobody, KvTest::kNobody), 0);
    Touch(top + "/roots-3", 0444);

    int result = KvTest::RunAsUser([&] {
        // Empties the chain, so that the count below sees only what this repair records.
        File::SetErrorChain(nullptr);
        if (File::RepairPermissions(top.c_str())) {
            return 1;
        }
        int failures = 0;
        for (File::ErrorRecord* r = File::GetErrorChain(); r; r = r->m_next) {
            // The chain holds errno values raised by 100: EPERM is 1, so a refused change appears
            // as 101, with the path in its message.
            if (r->m_code == EPERM + 100 && std::string(r->m_message).find("/roots-") != std::string::npos) {
                ++failures;
            }
        }
        if (failures != 3) {
            // Keeps the count visible in the result: two records instead of three give 12.
            return 10 + failures;
        }
        // What could be repaired was repaired, even after failures.
        return ModeOf(top) == 0755 && ModeOf(top + "/nobodys") == 0744 ? 0 : 2;
    });
    EXPECT_EQ(result, 0);
}

TEST(PermissionsTest, AccessChecksForAnOrdinaryUser) {
    KvTest::TempDir dir;
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    std::string shared = dir / "shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    // The umask would cut 0777 if mkdir were given it, so the folder is opened to everyone by a
    // chmod.
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
    std::string readOnly = shared + "/read-only";
    Touch(readOnly, 0444);
    std::string secret = dir / "secret";
    Touch(secret, 0600);
    std::string tool = dir / "tool";
    Touch(tool, 0755);

    int result = KvTest::RunAsUser([&] {
        if (!File::CheckAccess(readOnly.c_str(), File::kAccessRead)) {
            return 1;
        }
        // Read-only by its mode, but a sibling can be made beside it.
        if (!File::CheckAccess(readOnly.c_str(), File::kAccessWrite)) {
            return 2;
        }
        if (File::GetPathType((readOnly + ".temp_827236_").c_str()) != File::kPathMissing) {
            return 3;  // the probe is gone again
        }
        if (File::CheckAccess(secret.c_str(), File::kAccessRead)) {
            return 4;
        }
        if (File::CheckAccess(secret.c_str(), File::kAccessWrite)) {
            return 5;  // and no sibling can be made in root's folder
        }
        if (!File::CheckAccess(tool.c_str(), File::kAccessRead | File::kAccessExecute)) {
            return 6;
        }
        // No one holds an execute bit in 0444, and the writable folder does not help here as it
        // does for writing.
        if (File::CheckAccess(readOnly.c_str(), File::kAccessExecute)) {
            return 7;
        }
        return 0;
    });
    EXPECT_EQ(result, 0);
}

}  // namespace
