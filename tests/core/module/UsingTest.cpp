// The module registry on registries of the tests' own: cleanup order and
// counting as a table of scripted cases, hashing, and the table limits.
#include "core/module/Using.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Korvanta::Using::Cleanup;
using Korvanta::Using::HashName;
using Korvanta::Using::ModuleHolder;
using Korvanta::Using::ModuleRecord;
using Korvanta::Using::Registry;

// The registry under test and the order in which logged cleanups ran.
Registry* g_registry = nullptr;
// A Cleanup here takes no arguments, so the test functions can reach the registry and the log only
// through these two globals. The log outlives a single test, which is why the fixture clears it
// before each one.
std::string g_log;

// Module names in the scripted cases are single letters; their cleanup
// appends that letter to the log.
template <char M>
void Logged() {
    g_log += M;
}

// A cleanup that logs its letter and then releases module Other itself.
template <char M, char Other>
void LoggedReleasing() {
    // The letter is written before the release, so it stands ahead of the letters of cleanups
    // which that nested release sets off. The script that ends in "ACB" relies on this order.
    g_log += M;
    // A template character is not a string, so a two-element array supplies the null-terminated
    // name. It lives on the stack and is valid just for the call below.
    const char other[2] = {Other, '\0'};
    g_registry->Release(other);
}

// Template arguments must be known at compile time, so a letter read from a script has to be
// mapped through a switch. A letter outside A to D gives a null cleanup.
Cleanup LoggedFor(char module) {
    switch (module) {
        case 'A': return Logged<'A'>;
        case 'B': return Logged<'B'>;
        case 'C': return Logged<'C'>;
        case 'D': return Logged<'D'>;
        default: return nullptr;
    }
}

// Each test gets its own registry and up to four holders. Dropping a holder gives back its use and
// can run cleanups, so the registry and g_registry must both still be there when the holders go.
class RegistryTest : public ::testing::Test {
protected:
    RegistryTest() : m_registry(std::make_unique<Registry>()) {
        g_registry = m_registry.get();
        g_log.clear();
    }
    ~RegistryTest() override {
        // Holders are emptied by hand while g_registry is still set, because a cleanup made by
        // LoggedReleasing dereferences it. Left to the member destructors, they would go after the
        // pointer had become null.
        for (auto& holder : m_holders) {
            holder.reset();
        }
        g_registry = nullptr;
    }

    // Calling this for an index in use destroys the old holder first, which releases its module.
    // An index of 4 or more throws from at(). The reference holds until the slot is dropped or
    // filled again.
    ModuleHolder& Holder(size_t index) { return m_holders.at(index).emplace(); }
    void Drop(size_t index) { m_holders.at(index).reset(); }

    // Declared before the holders, so it is destroyed after them.
    std::unique_ptr<Registry> m_registry;
    std::array<std::optional<ModuleHolder>, 4> m_holders;
};

// One step of a scripted case.
struct Step {
    // The kind decides how the other fields are read. For kExpectLog, a is the expected log and
    // not a module name; b matters only to kRegisterReleasing and kDepend, and kDrop reads the
    // holder index alone.
    enum Kind { kRegister, kRegisterReleasing, kUse, kAddUse, kDepend, kDrop, kExpectLog, kExpectCount } kind;
    size_t holder;  // or the expected use count
    const char* a;
    const char* b;
};

Step Reg(size_t holder, const char* name) { return {Step::kRegister, holder, name, nullptr}; }
// Registers a module whose cleanup also releases `released` itself.
Step RegReleasing(size_t holder, const char* name, const char* released) {
    return {Step::kRegisterReleasing, holder, name, released};
}
Step Use(size_t holder, const char* name) { return {Step::kUse, holder, name, nullptr}; }
Step AddUse(const char* name) { return {Step::kAddUse, 0, name, nullptr}; }
Step Dep(const char* user, const char* used) { return {Step::kDepend, 0, user, used}; }
Step Drop(size_t holder) { return {Step::kDrop, holder, nullptr, nullptr}; }
Step Log(const char* expected) { return {Step::kExpectLog, 0, expected, nullptr}; }
Step Count(const char* name, size_t expected) { return {Step::kExpectCount, expected, name, nullptr}; }

struct Case {
    const char* title;
    std::vector<Step> steps;
};

// GoogleTest finds this function by argument-dependent lookup and prints the title for a failing
// case, where it would otherwise dump the bytes of the struct.
void PrintTo(const Case& script, std::ostream* out) { *out << script.title; }

class RegistryScript : public RegistryTest, public ::testing::WithParamInterface<Case> {};

// Plays the steps strictly in order on one fresh registry. A failed ASSERT ends the case, since
// later steps build on that call, while a wrong log or count is noted and the script goes on.
TEST_P(RegistryScript, CleanupsRunInDependencyOrderExactlyOnce) {
    for (const Step& step : GetParam().steps) {
        switch (step.kind) {
            case Step::kRegister:
                ASSERT_TRUE(m_registry->Register(Holder(step.holder), step.a, LoggedFor(step.a[0])));
                break;
            case Step::kRegisterReleasing:
                // The template arguments below are fixed at compile time, so a script can ask only
                // for C as the module to be released. This check stops a script that names
                // another.
                ASSERT_EQ(step.b[0], 'C');
                ASSERT_TRUE(m_registry->Register(Holder(step.holder), step.a, LoggedReleasing<'A', 'C'>));
                break;
            case Step::kUse: ASSERT_TRUE(m_registry->Use(Holder(step.holder), step.a)); break;
            case Step::kAddUse: ASSERT_TRUE(m_registry->AddUse(step.a)); break;
            case Step::kDepend: ASSERT_TRUE(m_registry->AddDependency(step.a, step.b)); break;
            case Step::kDrop: Drop(step.holder); break;
            case Step::kExpectLog: EXPECT_EQ(g_log, step.a); break;
            case Step::kExpectCount:
                // Lookup gives null for an unknown module, so this must come before the record is
                // dereferenced.
                ASSERT_NE(m_registry->Lookup(step.a), nullptr);
                EXPECT_EQ(m_registry->Lookup(step.a)->m_useCount, static_cast<int16_t>(step.holder)) << step.a;
                break;
        }
    }
}

// In the first case B has one use from its holder and one from A, as the repeated pair adds
// nothing: 2. Dropping holder 1 leaves 1, so B stays. Dropping holder 0 takes A to 0; A logs, lets
// go of B, and B logs: "AB". The titles become test names, so they must be unique and contain no
// spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryScript,
    ::testing::Values(
        Case{"SameUsesPairTwiceCountsOnce",
             {Reg(0, "A"), Reg(1, "B"), Dep("A", "B"), Dep("A", "B"), Count("B", 2), Drop(1), Count("B", 1), Log(""),
              Drop(0), Log("AB"), Count("B", 0)}},
        Case{"ModuleWithoutCleanupStillReleasesWhatItUses",
             {Reg(0, "B"), Use(1, "A"), Dep("A", "B"), Drop(0), Log(""), Drop(1), Log("B")}},
        Case{"OneCleanupAfterDependentOwnerUser",
             {Reg(0, "A"), Use(1, "A"), Reg(2, "B"), Dep("B", "A"), Drop(2), Log("B"), Drop(0), Log("B"), Drop(1),
              Log("BA")}},
        Case{"OneCleanupAfterUserOwnerDependent",
             {Reg(0, "A"), Use(1, "A"), Reg(2, "B"), Dep("B", "A"), Drop(1), Drop(0), Log(""), Drop(2), Log("BA")}},
        Case{"OneCleanupAfterOwnerDependentUser",
             {Reg(0, "A"), Use(1, "A"), Reg(2, "B"), Dep("B", "A"), Drop(0), Drop(2), Log("B"), Drop(1), Log("BA")}},
        // Registered in reverse, so the walk meets the users after what they use.
        Case{"ChainCleansUpDependentsFirstWhateverTheSlotOrder",
             {Reg(0, "C"), Reg(1, "B"), Reg(2, "A"), Dep("A", "B"), Dep("B", "C"), Drop(0), Drop(1), Log(""), Drop(2),
              Log("ABC")}},
        // A frees B (slot 3) and C (slot 48): the walk reaches C in the same pass
        // and B in the next, and D only once both have gone.
        Case{"DiamondCleansUpSharedModuleOnceAfterBothUsers",
             {Reg(0, "D"), Reg(1, "B"), Reg(2, "C"), Reg(3, "A"), Dep("A", "B"), Dep("A", "C"), Dep("B", "D"),
              Dep("C", "D"), Drop(0), Drop(1), Drop(2), Log(""), Drop(3), Log("ACBD")}},
        // The nested pass of A's own release must neither rerun A nor miss B.
        Case{"CleanupThatReleasesAnotherModuleRunsNothingTwice",
             {RegReleasing(0, "A", "C"), Reg(1, "C"), AddUse("C"), Reg(2, "B"), Dep("A", "B"), Drop(1), Drop(2),
              Log(""), Drop(0), Log("ACB")}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.title); });

// FindModule makes a record when the name is new, and AddDependency makes both of its modules,
// user first. So Known, User and Later get the indexes 0, 1 and 2.
TEST_F(RegistryTest, RegisteringAKnownModuleKeepsItsRecordAndAddsUseAndCleanup) {
    ModuleRecord* first = m_registry->FindModule("Known");
    ASSERT_TRUE(m_registry->AddDependency("User", "Later"));
    ModuleRecord* later = m_registry->FindModule("Later");
    ASSERT_EQ(first->m_index, 0);
    ASSERT_EQ(later->m_index, 2);
    // This one use comes from User's dependency. Register then adds the holder's use, which makes
    // the 2 expected below, and puts its cleanup in place of the one the record was made with.
    ASSERT_EQ(later->m_useCount, 1);

    ModuleHolder& holder = Holder(0);
    ASSERT_TRUE(m_registry->Register(holder, "Later", Logged<'L'>));
    EXPECT_EQ(m_registry->FindModule("Later"), later);
    EXPECT_EQ(later->m_index, 2);
    EXPECT_EQ(later->m_useCount, 2);
    EXPECT_EQ(later->m_cleanup, &Logged<'L'>);
    EXPECT_EQ(m_registry->RecordCount(), 3);
    EXPECT_STREQ(holder.Name(), "Later");
}

// Looked-up has no uses but does have a cleanup, so it waits for the next pass over the modules.
// Releasing Other starts that pass, which shows that a release looks at more than the module it
// names.
TEST_F(RegistryTest, ModuleMadeByALookupHasItsNoOpCleanupRunAtTheNextRelease) {
    ASSERT_TRUE(m_registry->AddDependency("Looked-up", "Used"));
    // Gives Other one use, so that there is something to release later without touching the pair
    // under test.
    ASSERT_TRUE(m_registry->AddUse("Other"));
    const ModuleRecord* lookedUp = m_registry->Lookup("Looked-up");
    const ModuleRecord* used = m_registry->Lookup("Used");
    ASSERT_NE(lookedUp->m_cleanup, nullptr);
    EXPECT_EQ(lookedUp->m_dependencyCount, 1);

    ASSERT_TRUE(m_registry->Release("Other"));
    // The cleanup pointer is null once the cleanup has run, which marks the module as done. Its
    // dependencies go in the same release, so Used falls from 1 to 0 and is cleaned up as well.
    EXPECT_EQ(lookedUp->m_cleanup, nullptr);
    EXPECT_EQ(lookedUp->m_uses, nullptr);
    EXPECT_EQ(lookedUp->m_dependencyCount, 0);
    EXPECT_EQ(used->m_useCount, 0);
    EXPECT_EQ(used->m_cleanup, nullptr);
}

// Only "B" is logged, so the first cleanup is dropped without being run. The count must stay 1, or
// the single Drop would not bring the module to its cleanup.
TEST_F(RegistryTest, SetCleanupReplacesTheCleanupButNotTheCount) {
    ModuleHolder& holder = Holder(0);
    ASSERT_TRUE(m_registry->Register(holder, "A", Logged<'A'>));
    ASSERT_TRUE(m_registry->SetCleanup("A", Logged<'B'>));
    EXPECT_EQ(m_registry->Lookup("A")->m_useCount, 1);
    Drop(0);
    EXPECT_EQ(g_log, "B");
}

// Names found for the purpose: "sgdbvo" hashes to 0 before the
// replacement, "d:4aXI" to 1 itself.
static_assert(HashName("sgdbvo") == 1);
// Checks in a static_assert require HashName to stay usable in constant expressions, and a change
// to the hash stops the build.
static_assert(HashName("d:4aXI") == 1);
static_assert(HashName("") == 16777619u);
static_assert(HashName("Korvanta::File") == 0x51B708AFu);

// Modules are told apart by hash and not by text, so two names with equal hashes share one record.
// The record keeps the name that came first.
TEST_F(RegistryTest, NameHashingToZeroIsTheModuleOfTheNameHashingToOne) {
    ModuleRecord* zero = m_registry->FindModule("sgdbvo");
    EXPECT_EQ(m_registry->FindModule("d:4aXI"), zero);
    EXPECT_STREQ(zero->m_name, "sgdbvo");
    EXPECT_EQ(m_registry->RecordCount(), 1);
}

// Pads with x or cuts, so the result has exactly the asked length. NameOf(5, 10) is "module-5-x",
// while NameOf(100, 10) loses its last dash and becomes "module-100". Too short a length would cut
// off digits and make names collide.
std::string NameOf(size_t index, size_t length) {
    std::string name = "module-" + std::to_string(index) + "-";
    name.resize(length, 'x');
    return name;
}

size_t Lines(const std::string& text) {
    size_t lines = 0;
    for (char c : text) {
        lines += c == '\n';
    }
    return lines;
}

// The names are short so that the record table fills before the name pool: 32 names of 12
// characters and a null take 416 bytes.
TEST_F(RegistryTest, ThirtyThirdModuleIsRefusedWithOneLineAndNothingChanges) {
    std::vector<std::string> names;
    for (size_t i = 0; i < Registry::kRecordCount; ++i) {
        names.push_back(NameOf(i, 12));
        ASSERT_NE(m_registry->FindModule(names.back().c_str()), nullptr);
    }
    // Probing past collisions still finds each module's own record.
    for (size_t i = 0; i < names.size(); ++i) {
        ASSERT_EQ(m_registry->FindModule(names[i].c_str())->m_index, static_cast<int16_t>(i));
    }
    // Taken before the refusals, so that the later comparison shows that no refused name left
    // bytes in the pool.
    size_t poolUsed = m_registry->NamePoolUsed();

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(m_registry->FindModule("one-too-many"), nullptr);
    std::string refusal = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Lines(refusal), 1u);
    EXPECT_NE(refusal.find("Korvanta::Using::FindModule - module table full"), std::string::npos) << refusal;

    ::testing::internal::CaptureStderr();
    ModuleHolder& holder = Holder(0);
    EXPECT_FALSE(m_registry->Register(holder, "one-too-many", Logged<'A'>));
    // The user is known and only the used module is refused. The dependency count checked below
    // proves that the known half was not changed either.
    EXPECT_FALSE(m_registry->AddDependency(names[0].c_str(), "one-too-many"));
    EXPECT_FALSE(m_registry->AddUse("one-too-many"));
    EXPECT_EQ(Lines(::testing::internal::GetCapturedStderr()), 3u);

    // A failed Register leaves the holder without a name, so there is no module for it to give
    // back.
    EXPECT_EQ(holder.Name(), nullptr);
    EXPECT_EQ(m_registry->RecordCount(), Registry::kRecordCount);
    EXPECT_EQ(m_registry->NamePoolUsed(), poolUsed);
    EXPECT_EQ(m_registry->EdgeCount(), 0u);
    EXPECT_EQ(m_registry->Lookup(names[0].c_str())->m_dependencyCount, 0);
    // Known modules still work.
    EXPECT_TRUE(m_registry->AddDependency(names[0].c_str(), names[1].c_str()));
}

TEST_F(RegistryTest, NameThatDoesNotFitThePoolWholeIsRefused) {
    // 15 names of 63 characters and their nulls leave 64 bytes.
    for (size_t i = 0; i < 15; ++i) {
        // The string is a temporary that is gone after this statement, so the registry must keep
        // its own copy of the name. Each takes 63 + 1 = 64 bytes, and 15 of them take 960.
        ASSERT_NE(m_registry->FindModule(NameOf(i, 63).c_str()), nullptr);
    }
    ASSERT_EQ(m_registry->NamePoolUsed(), 960u);

    ::testing::internal::CaptureStderr();
    // 64 characters and the null need 65 bytes, one more than is left. The name is refused and not
    // shortened.
    EXPECT_EQ(m_registry->FindModule(NameOf(15, 64).c_str()), nullptr);
    // A refused pair leaves neither module behind.
    EXPECT_FALSE(m_registry->AddDependency("short", NameOf(16, 64).c_str()));
    std::string refusal = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Lines(refusal), 2u);
    EXPECT_NE(refusal.find("Korvanta::Using::FindModule - name pool full"), std::string::npos) << refusal;
    // "short" needs only 6 bytes and would have fitted. Its absence shows that room for both names
    // is settled before either record is made.
    EXPECT_EQ(m_registry->Lookup("short"), nullptr);
    EXPECT_EQ(m_registry->RecordCount(), 15);

    // Exactly the rest of the pool still fits.
    ModuleRecord* last = m_registry->FindModule(NameOf(17, 63).c_str());
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(m_registry->NamePoolUsed(), Registry::kNamePoolSize);
    EXPECT_EQ(std::string(last->m_name), NameOf(17, 63));
    ::testing::internal::CaptureStderr();
    // Even a name of one character needs a second byte for its null, so a full pool refuses it.
    EXPECT_EQ(m_registry->FindModule("z"), nullptr);
    EXPECT_EQ(Lines(::testing::internal::GetCapturedStderr()), 1u);
}

// The 24 modules stay under the record limit and their names take 24 x 11 = 264 bytes, so the edge
// table is the only one that fills.
TEST_F(RegistryTest, HundredTwentyNinthEdgeIsRefusedWithOneLineAndNothingChanges) {
    // 16 users of 8 modules each make 128 edges among 24 modules.
    for (size_t user = 0; user < 16; ++user) {
        for (size_t used = 0; used < 8; ++used) {
            ASSERT_TRUE(m_registry->AddDependency(NameOf(user, 10).c_str(), NameOf(100 + used, 10).c_str()));
        }
    }
    ASSERT_EQ(m_registry->EdgeCount(), Registry::kEdgeCount);
    // A pair already recorded needs no edge and is no failure.
    EXPECT_TRUE(m_registry->AddDependency(NameOf(0, 10).c_str(), NameOf(100, 10).c_str()));

    ::testing::internal::CaptureStderr();
    // Both modules are known but the pair is new, so it needs an edge. The next call names two new
    // modules, for which there is room; the record count of 24 below shows that they are not made
    // when the edge is refused.
    EXPECT_FALSE(m_registry->AddDependency(NameOf(0, 10).c_str(), NameOf(1, 10).c_str()));
    EXPECT_FALSE(m_registry->AddDependency("new-user", "new-used"));
    std::string refusal = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Lines(refusal), 2u);
    EXPECT_NE(refusal.find("Korvanta::Using::AddDependency - edge table full"), std::string::npos) << refusal;

    EXPECT_EQ(m_registry->EdgeCount(), Registry::kEdgeCount);
    EXPECT_EQ(m_registry->RecordCount(), 24);
    EXPECT_EQ(m_registry->Lookup(NameOf(0, 10).c_str())->m_dependencyCount, 8);
    EXPECT_EQ(m_registry->Lookup(NameOf(1, 10).c_str())->m_useCount, 0);
    EXPECT_EQ(m_registry->Lookup(NameOf(100, 10).c_str())->m_useCount, 16);
}

}  // namespace
