// The setup exceptions, the error table and the help link: which class a
// bare code becomes, what each class shows, and the link's host and path.
#include <gtest/gtest.h>

#include <typeinfo>

#include "setup/BootstrapperException.h"
#include "setup/LocalizedStringTable.h"
#include "tests/setup/SetupTestSupport.h"

using namespace Bootstrapper;

namespace {

// Runs body, which must throw a setup exception, and hands that to check.
template <typename Body, typename Check>
void ExpectThrownThen(Body body, Check check) {
    // The exception is caught by reference, so check sees its real class. One that is no
    // BootstrapperException passes through and is left to the test framework.
    try {
        body();
        ADD_FAILURE() << "nothing thrown";
    } catch (const BootstrapperException& e) {
        check(e);
    }
}

// Compares the exact class through typeid, since EXPECT_THROW would also accept a derived class.
// The row argument is the code text of the expected table row.
template <typename Body>
void ExpectThrown(Body body, const std::type_info& type, int32_t code, const char* row) {
    ExpectThrownThen(body, [&](const BootstrapperException& e) {
        EXPECT_EQ(typeid(e), type) << typeid(e).name();
        EXPECT_EQ(e.code(), code);
        EXPECT_STREQ(e.errorEntry().code, row);
    });
}

TEST(ErrorTable, RowsRunFromGenericToSecondLogin) {
    EXPECT_STREQ(ErrorTable[0].code, "");
    EXPECT_STREQ(ErrorTable[0].titleKey, "");
    const char* const codes[] = {"KVAPTS00001", "KVAPTS00002", "KVAPTS00003", "KVAPTS00004",   "KVAPTS00005",
                                 "KVAPTS00006", "KVAPTS00007", "KVAPTS00008", "KVAPTS00009",   "KVAPTS0000A",
                                 "KVAPTS0000B", "KVAPTS0000C", "KVAPTS0000D", "KVAPTS0000E",   "KVAPTS0000F",
                                 "KVAPTS0000G", "KVAPTS0000H", "KVAPTS0000J", "KVAAPPBTS0000K"};
    // Row 0 is the empty fallback, so row n matches codes[n - 1]. After 9 the last character goes
    // on with letters and leaves out I: row 16 ends in G, row 17 in H and row 18 in J. The list
    // has 19 codes, so a longer table needs more of them here.
    for (int32_t row = 1; row < kErrorTableSize; ++row) {
        EXPECT_STREQ(ErrorTable[row].code, codes[row - 1]);
        // A key without a string comes back in braces, so a leading brace means a missing title.
        EXPECT_NE(Localize(ErrorTable[row].titleKey).front(), '{') << ErrorTable[row].titleKey;
    }
    EXPECT_STREQ(ErrorTable[16].titleKey, "Err_Disk_Full_Title");
    EXPECT_STREQ(ErrorTable[16].bodyKey, "Err_Disk_Full_Body");
    EXPECT_STREQ(ErrorTable[16].urlKey, "Err_Disk_Full_URL");
    // A row below or above the table gives row 0. The last valid row is 19, so 20 is the first one
    // past the end.
    EXPECT_EQ(&ErrorEntryOf(-1), &ErrorTable[0]);
    EXPECT_EQ(&ErrorEntryOf(20), &ErrorTable[0]);
}

TEST(ErrorTable, ThrowErrorCodeMakesTheLeafOfItsCode) {
    struct Case {
        int32_t code;
        const std::type_info& type;
        const char* row;
    };
    const Case cases[] = {
        {0, typeid(BootstrapperException), "KVAPTS00001"},
        {1, typeid(BootstrapperException), "KVAPTS00001"},
        {2, typeid(BadConnectionException), "KVAPTS00002"},
        {8, typeid(ExtractionFailedException), "KVAPTS00008"},
        {9, typeid(IOFailedException), "KVAPTS00009"},
        {10, typeid(DirectoryCreationFailedException), "KVAPTS0000A"},
        {11, typeid(FileCreationFailedException), "KVAPTS0000B"},
        {16, typeid(InsufficientDiskException), "KVAPTS0000G"},
        {18, typeid(SetupLaunchFailedException), "KVAPTS0000J"},
        {19, typeid(BootstrapperException), "KVAPTS00001"},  // not SecondLoginDisabledException
        {25, typeid(BootstrapperException), "KVAPTS00001"},
        {-3, typeid(BootstrapperException), "KVAPTS00001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Codes 2 to 18 keep their number, and the others become 1: code 8 stays 8, while 19, 25
        // and -3 give 1.
        ExpectThrown([&c] { throwErrorCode(c.code); }, c.type, c.code >= 2 && c.code <= 18 ? c.code : 1,
                     c.row);
    }
    // The cases above leave out some codes of this range, so the loop checks that each one comes
    // back unchanged.
    for (int32_t code = 2; code <= 18; ++code) {
        SCOPED_TRACE(code);
        ExpectThrownThen([code] { throwErrorCode(code); },
                         [code](const BootstrapperException& e) { EXPECT_EQ(e.code(), code); });
    }
}

TEST(ErrorTable, TitlesBodiesAndCodeTexts) {
    KvTest::LocaleGuard guard;
    SelectUiLocale("enUS");
    ExpectThrownThen([] { throwErrorCode(10); }, [](const BootstrapperException& e) {
        // A bare code brings no path, so the quotes stay empty. This sentence has 42 characters,
        // and the 12 of "/srv/Tovrisk" make the 54 compared below.
        EXPECT_EQ(e.title().substr(0, 42), "Failed to create a required directory(\"\").");
    });
    EXPECT_EQ(DirectoryCreationFailedException("/srv/Tovrisk").title().substr(0, 54),
              "Failed to create a required directory(\"/srv/Tovrisk\").");
    EXPECT_EQ(IOFailedException("Failed to rename temporary files or folders..").title(),
              Localize("Err_IO_Title"));
    EXPECT_EQ(FileCreationFailedException("/x").title(), Localize("Err_File_Create_Title"));
    const std::string longPath(3000, 'p');
    // A title that is too long is cut to 1023 characters.
    EXPECT_EQ(DirectoryCreationFailedException(longPath.c_str()).title().size(), 1023u);

    // The list holds pointers because copies as the base class would lose the derived part. The
    // checks in the loop do not return on failure, so the delete is still reached.
    for (const BootstrapperException* e : std::initializer_list<const BootstrapperException*>{
             new ClientConflictException, new ClientInstallFailedException, new UpdateFailureException(2121),
             new UpdateImpededException(803), new BootstrapperExceptionStr("Invalid transition state: 99")}) {
        EXPECT_STREQ(e->errorEntry().code, "KVAPTS00001");
        EXPECT_EQ(e->title(), "An unexpected error has occurred. Please try again.");
        // The generic title has a string but the body does not, so its key shows in braces.
        EXPECT_EQ(e->body(), "{Err_Generic_Body}");
        delete e;
    }
    // The number stays readable through value(), although the row shown is the generic one.
    EXPECT_EQ(UpdateFailureException(2121).value(), 2121);
    EXPECT_EQ(UpdateImpededException(803).value(), 803);
    EXPECT_EQ(WriteFileException().codeText(), "{KVAPTS0000E}");
    EXPECT_STREQ(BootstrapperExceptionStr("kept").message(), "kept");

    // A held copy throws its own class again.
    std::unique_ptr<BootstrapperException> held = DirectoryCreationFailedException("/d").clone();
    // Throwing *held directly would throw a plain BootstrapperException. raise() keeps the class
    // that clone() copied.
    EXPECT_THROW(held->raise(), DirectoryCreationFailedException);
    held = UpdateImpededException(801).clone();
    EXPECT_THROW(held->raise(), UpdateImpededException);
}

TEST(ErrorTable, HelpLinkHostStartsWithAValidLocale) {
    // Read before anything is changed, to compare with the default that comes back at the end.
    const std::string domain = GetErrorHelpDomain();
    EXPECT_EQ(BuildErrorHelpUrl("deDE", ErrorTable[16].code),
              "http://deDE." + domain + "/TVRK/deDE/setup/error/KVAPTS0000G");
    // Nothing from a locale or code string may change the link's host or path.
    EXPECT_EQ(BuildErrorHelpUrl("evil.example/", "KVAPTS00001"),
              "http://enUS." + domain + "/TVRK/enUS/setup/error/KVAPTS00001");
    // A null locale becomes enUS. A code that is not accepted is left out, so the link ends in a
    // slash.
    EXPECT_EQ(BuildErrorHelpUrl(nullptr, "../x"), "http://enUS." + domain + "/TVRK/enUS/setup/error/");
    // The case of a locale counts: "DEde" is not taken for deDE and falls back to enUS.
    EXPECT_EQ(BuildErrorHelpUrl("DEde", "KVAAPPBTS0000K"),
              "http://enUS." + domain + "/TVRK/enUS/setup/error/KVAAPPBTS0000K");

    SetErrorHelpDomain("help.example.net");
    EXPECT_EQ(BuildErrorHelpUrl("frFR", "KVAPTS00002"),
              "http://frFR.help.example.net/TVRK/frFR/setup/error/KVAPTS00002");
    SetErrorHelpDomain("bad host/");  // refused: the default comes back
    // The refused host does not leave help.example.net in place. This also puts the default back
    // for later tests.
    EXPECT_EQ(GetErrorHelpDomain(), domain);
}

}  // namespace
