// Manifest texts: line splitting and numbers as tables, the reader's
// commands, item and attribute lines, refused file names, nested manifests,
// linking and the schedules that time slots give.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/time/Time.h"
#include "streaming/layer/PathIdRegistry.h"
#include "streaming/manifests/ManifestInfo.h"
#include "streaming/manifests/ServerSchedule.h"
#include "tests/streaming/manifests/ErrorChain.h"
#include "tests/support/TempDir.h"

namespace {

using namespace Korvanta::Streaming::Manifests;
using KvTest::HasError;

// Manifest text passes through these tests in the order the store handles it: GetItemTag splits
// lines, the reader turns them into items, LinkItems resolves the names items use for each other,
// and time slots become a schedule of usage by time of day. Reading and linking are checked apart,
// because a text with unknown references still reads well and fails only when linked. Most reader
// tests use Store, which pairs a ManifestInfo with its own base folder and an empty error chain.
// At parses slot times and expected times alike, so both can be compared directly.
Korvanta::Time::Timestamp At(const char* time) {
    return Korvanta::Time::ParseTimeOfDay(time);
}

struct Store {
    Store() { info.SetBaseDirectory(dir.Path().c_str()); }
    bool Read(const std::string& text) { return info.ReadDirectFileFromBuffer(text.c_str(), text.size()); }
    // Files are keyed by the id of their full path under the base folder, so the name is joined to
    // the folder before the lookup. The result is null when no such file was accepted.
    const FileItem* File(const std::string& name) {
        return info.FindFile(Korvanta::Streaming::PathIdRegistry::GetId((dir / name).c_str()));
    }
    KvTest::CleanErrorChain clean;
    KvTest::TempDir dir;
    ManifestInfo info;
};

TEST(ManifestLines, SplitIntoTagAndValue) {
    struct Case {
        const char* text;
        bool ok;
        const char* tag;
        const char* value;
        size_t consumed;
    };
    // The tag ends at the first equals sign and the value starts after the last, so "a=b=c" gives
    // a and c. The consumed count takes in the whole run of line ends: 8 characters of "\tsize=12"
    // plus 5 of line ends make 13. A blank line succeeds with both parts empty, while a line
    // without an equals sign fails, yet still reports its text and length.
    const Case cases[] = {
        {" Server = main \r\nx=1", true, "Server", "main", 17},
        {"a=b=c\n", true, "a", "c", 6},
        {"\tsize=12\r\n\r\n\n", true, "size", "12", 13},
        {"   \r\n", true, "", "", 5},
        {"no value here\n", false, "", "no value here", 14},
        {"", false, "", "", 0},
        {"last=line", true, "last", "line", 9},
        {"=value\n", true, "", "value", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string before = c.text;
        std::string tag;
        std::string value;
        size_t consumed = 0;
        EXPECT_EQ(ManifestInfo::GetItemTag(c.text, &value, &tag, &consumed), c.ok);
        EXPECT_EQ(tag, c.tag);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(consumed, c.consumed);
        EXPECT_EQ(before, c.text);  // the text is read, not cut up
    }
    EXPECT_EQ(ManifestInfo::TrimWhitespace(" \t\r\nab c\n "), "ab c");
}

TEST(ManifestLines, NumbersReadLikeAtoiWithinTheirRange) {
    struct Case {
        const char* text;
        int32_t value32;
        int64_t value64;
    };
    // Values out of range stop at the nearest limit, where atoi itself would be undefined.
    // 99999999999 is cut to INT32_MAX but fits 64 bits; 9223372036854775808 is one above INT64_MAX
    // and is cut in both, while its negative is exactly INT64_MIN.
    const Case cases[] = {
        {"42", 42, 42},
        {"  -7x", -7, -7},
        {"+5", 5, 5},
        {"abc", 0, 0},
        {"", 0, 0},
        {"99999999999", INT32_MAX, 99999999999},
        {"-99999999999", INT32_MIN, -99999999999},
        {"9223372036854775808", INT32_MAX, INT64_MAX},
        {"-9223372036854775808", INT32_MIN, INT64_MIN},
        {"123456789012345678901234567890", INT32_MAX, INT64_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseInt32(c.text), c.value32);
        EXPECT_EQ(ParseInt64(c.text), c.value64);
    }
}

// Tags are matched without regard to case and surrounding blanks. The time slot "night" and the
// path "sp" are defined nowhere, and the read still succeeds, since references are resolved only
// by LinkItems.
TEST(ManifestReader, ItemsAttributesAndDefaults) {
    Store store;
    ASSERT_TRUE(
        store.Read("version=2\r\n"
                   " Server = main \r\n\tlocation=http://a/\r\n\tmaxretry=3\r\n\ttimeslotid=night\r\n"
                   "file=Data/One.bin\r\n\tname=One.bin\r\n\tsize=100\r\n\tpath=sp\r\n\ttag=x\r\n\ttag=y\r\n"
                   "\tvalidserver=main\r\n"
                   "FILE=data/one.BIN\r\n\tsize=200\r\n"
                   "transport=t\r\n\tmd5size=16\r\n\tsplitsize=64\r\n"
                   "parameter=p\r\n\tvalue=v\r\n"));
    EXPECT_EQ(store.info.Version(), 2);
    const ServerItem& server = *store.info.ServerItems().at("main");
    EXPECT_EQ(server.location, "http://a/");
    EXPECT_EQ(server.maxRetry, 3);
    EXPECT_EQ(server.canDeactivate, 0);
    EXPECT_EQ(server.timeslotIds, std::vector<std::string>{"night"});
    // Names differing only in case are one file; the second line replaced it.
    ASSERT_EQ(store.info.Files().size(), 1u);
    const FileItem* file = store.File("DATA/ONE.BIN");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->name, "data/one.BIN");
    EXPECT_EQ(file->size, 200);
    // Empty tags show that the second entry replaced the first as a whole; a merge would have kept
    // x and y.
    EXPECT_TRUE(file->tags.empty());
    EXPECT_EQ(file->priority, -1);
    EXPECT_TRUE(file->active);
    EXPECT_EQ(store.info.Transports().at("t")->splitsize, 64);
    EXPECT_EQ(store.info.GetParameter("p"), "v");
    EXPECT_EQ(store.info.Digests().size(), 1u);
}

TEST(ManifestReader, StopsAndFailuresAsTheTextSays) {
    {
        Store store;
        // Version 1 ends the read with false but without an error record. What was read before it
        // stays in the store, so a false result does not mean an empty one.
        EXPECT_FALSE(store.Read("server=a\r\nversion=1\r\nserver=b\r\n"));
        EXPECT_EQ(store.info.ServerItems().size(), 1u);
        EXPECT_TRUE(KvTest::ErrorEntries().empty());
    }
    {
        Store store;
        EXPECT_FALSE(store.Read("server=a\r\nthis line has no equals sign\r\nserver=b\r\n"));
        EXPECT_TRUE(HasError("ManifestInfo::ReadDirectFileFromBuffer - GetItemTag failed"));
        EXPECT_EQ(store.info.ServerItems().size(), 1u);
    }
    {
        // An attribute the current item lacks is taken as an item tag; the
        // attribute lines after it are lost with it.
        Store store;
        // A file has no location attribute, so that line fails as an item and the size after it no
        // longer reaches f. Reading goes on at the next item and still returns true, unlike a line
        // without an equals sign.
        EXPECT_TRUE(store.Read("file=f\r\n\tlocation=x\r\n\tsize=5\r\nserver=s\r\n"));
        EXPECT_TRUE(HasError("ManifestInfo::ReadDirectFileFromBuffer - Tag Parsing failed"));
        EXPECT_EQ(store.File("f")->size, 0);
        EXPECT_EQ(store.info.ServerItems().count("s"), 1u);
    }
    {
        // The text ends at a NUL.
        Store store;
        // The length is given because a plain C string would end at the inner NUL: 10 characters,
        // the NUL, 10 more and the literal's own terminator make 22.
        std::string text("server=a\r\n\0server=b\r\n", 22);
        EXPECT_TRUE(store.Read(text));
        EXPECT_EQ(store.info.ServerItems().size(), 1u);
    }
}

TEST(ManifestReader, FileNamesThatWouldLeaveTheBaseFolderAreRefused) {
    // The control character case is written as two literals because the hex escape would otherwise
    // take in the b as a further digit.
    const char* names[] = {"../up.bin",
                           "a/../../up.bin",
                           "/etc/passwd",
                           "\\abs",
                           "a//b",
                           "a\x01"
                           "b",
                           "C:evil",
                           "a\\..\\..\\up"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        Store store;
        // A refused name costs only its own item: the read returns true, and the error record is
        // the sign that something was left out.
        EXPECT_TRUE(store.Read(std::string("file=") + name + "\r\n\tsize=1\r\n"));
        EXPECT_TRUE(store.info.Files().empty());
        EXPECT_TRUE(HasError(std::string("ManifestInfo::AddItem - file name refused: ") + name));
    }
    {
        // Too long to join without a cut.
        Store store;
        EXPECT_TRUE(store.Read("file=" + std::string(1100, 'n') + "\r\n\tsize=1\r\n"));
        EXPECT_TRUE(store.info.Files().empty());
    }
    Store store;
    // Backslashes count as separators and become slashes, so this name is accepted and found again
    // under a different case.
    ASSERT_TRUE(store.Read("file=sub\\dir/x.bin\r\n\tsize=1\r\n"));
    ASSERT_NE(store.File("SUB/dir/x.bin"), nullptr);
    ASSERT_EQ(store.info.Files().size(), 1u);
    // The base folder is compared in its canonical form, since the temporary folder may itself be
    // reached through a link.
    EXPECT_EQ(store.info.Files().begin()->second->localPath,
              std::filesystem::canonical(store.dir.Path()).string() + "/sub/dir/x.bin");
}

// The text of link/x.bin has nothing wrong in it, so the refusal depends on following the link on
// disk. The folder plain does not exist, which shows that a target need not be there yet to be
// accepted.
TEST(ManifestReader, ALinkInsideTheBaseFolderMayNotLeadOutOfIt) {
    KvTest::TempDir outside;
    Store store;
    std::filesystem::create_directory_symlink(outside.Path(), store.dir.Path() / "link");
    EXPECT_TRUE(store.Read("file=link/x.bin\r\n\tsize=1\r\nfile=plain/y.bin\r\n\tsize=1\r\n"));
    ASSERT_EQ(store.info.Files().size(), 1u);
    EXPECT_TRUE(HasError("ManifestInfo::AddItem - file name refused: link/x.bin"));
}

TEST(ManifestReader, NestedManifestsAreReadOnceAndNotTooDeep) {
    KvTest::CleanErrorChain clean;
    KvTest::TempDir dir;
    auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
        return dir / name;
    };
    // a reads b and itself; b reads a again: each is read once.
    write("b.txt", "manifest=" + (dir / "a.txt") + "\r\nserver=fromB\r\n\tlocation=http://b/\r\n");
    std::string a = write("a.txt", "manifest=" + (dir / "b.txt") + "\r\nmanifest=" + (dir / "a.txt") +
                                       "\r\nserver=fromA\r\n\tlocation=http://a/\r\n");
    ManifestInfo info;
    EXPECT_TRUE(info.Load(a.c_str(), dir.Path().c_str(), false));
    EXPECT_EQ(info.Digests().size(), 2u);
    EXPECT_EQ(info.ServerItems().size(), 2u);

    // A chain deeper than the limit fails.
    ManifestInfo deep;
    // Six files form the chain, n0 to n5, each naming the next. Only n5 declares a server, so its
    // absence proves that reading stopped before the end, and the failure travels back up to Load.
    deep.Limits().maxNesting = 3;
    for (int i = 0; i < 5; ++i) {
        write("n" + std::to_string(i) + ".txt",
              "manifest=" + (dir / ("n" + std::to_string(i + 1) + ".txt")) + "\r\n");
    }
    write("n5.txt", "server=end\r\n");
    EXPECT_FALSE(deep.Load((dir / "n0.txt").c_str(), nullptr, false));
    EXPECT_TRUE(HasError("ManifestInfo::ReadNested - manifests nested too deeply"));
    EXPECT_EQ(deep.ServerItems().count("end"), 0u);
}

TEST(ManifestReader, TextsAndFilesAboveTheCapAreRefused) {
    Store store;
    // The text is 33 bytes long, about twice this cap, and is refused both from a buffer and from
    // a file.
    store.info.Limits().maxTextBytes = 16;
    EXPECT_FALSE(store.Read("server=a\r\n\tlocation=http://far/\r\n"));
    std::ofstream(store.dir / "big.txt") << "server=a\r\n\tlocation=http://far/\r\n";
    EXPECT_FALSE(store.info.ReadDirectFile((store.dir / "big.txt").c_str()));
    // Checked before the missing file is tried, so that the record found here comes from the file
    // above the cap.
    EXPECT_TRUE(HasError("Manifests::ReadDirectFile - LoadFile failed"));
    EXPECT_FALSE(store.info.ReadDirectFile((store.dir / "missing.txt").c_str()));
    // No manifest name is a success with nothing read, and the fallback flag stays false although
    // true was passed.
    EXPECT_TRUE(store.info.Load(nullptr, nullptr, true));
    EXPECT_FALSE(store.info.FromFallback());
}

TEST(ManifestLinking, ReferencesSizesAndTransports) {
    struct Case {
        const char* text;
        bool linked;
    };
    // The first two texts differ only in version: an unknown transport fails the link under 2 and
    // is let through under 0. For transports, a splitsize of 64 is four times the md5size of 16
    // and links, while 40 leaves a rest of 8 and is refused, as is a zero in either field.
    const Case cases[] = {
        {"version=2\r\nfile=f\r\n\tsize=5\r\n\ttransportitem=none\r\n", false},
        {"version=0\r\nfile=f\r\n\tsize=5\r\n\ttransportitem=none\r\n", true},
        {"file=f\r\n\tsize=5\r\n\tpath=nopath\r\n", false},
        {"file=f\r\n\tsize=-5\r\n", false},
        {"server=s\r\n\ttimeslotid=none\r\n", false},
        {"transport=t\r\n\tmd5size=0\r\n\tsplitsize=64\r\nfile=f\r\n\tsize=5\r\n\ttransportitem=t\r\n",
         false},
        {"transport=t\r\n\tmd5size=16\r\n\tsplitsize=40\r\nfile=f\r\n\tsize=5\r\n\ttransportitem=t\r\n",
         false},
        {"transport=t\r\n\tmd5size=16\r\n\tsplitsize=0\r\nfile=f\r\n\tsize=5\r\n\ttransportitem=t\r\n",
         false},
        {"transport=t\r\n\tmd5size=16\r\n\tsplitsize=64\r\nfile=f\r\n\tsize=5\r\n\ttransportitem=t\r\n",
         true},
        // A directory entry (size 0) is not linked at all.
        {"version=2\r\nfile=d\r\n\tsize=0\r\n\ttransportitem=none\r\n\tpath=nopath\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Store store;
        ASSERT_TRUE(store.Read(c.text));
        EXPECT_EQ(store.info.LinkItems(), c.linked);
    }
}

// Linking must be repeatable: a second run may neither add the server to the entries again nor
// lengthen its schedule.
TEST(ManifestLinking, LinkingTwiceGivesTheSameResult) {
    Store store;
    ASSERT_TRUE(
        store.Read("timeslot=day\r\n\tstarttime=8:00\r\n\tendtime=10:00\r\n\tusage=50\r\n"
                   "server=s\r\n\tlocation=http://s/\r\n\ttimeslotid=day\r\n"
                   "serverpath=sp\r\n\tpath=data/\r\n"
                   "transport=t\r\n\tmd5size=16\r\n\tsplitsize=64\r\n"
                   "file=f\r\n\tsize=5\r\n\tpath=sp\r\n\ttransportitem=t\r\n"));
    ASSERT_TRUE(store.info.LinkItems());
    ASSERT_TRUE(store.info.LinkItems());
    const ServerItem& server = *store.info.ServerItems().at("s");
    // The single slot gives three entries: 100 from 0:00, 50 from 8:00 and 100 again from 10:00.
    ASSERT_EQ(server.schedule.size(), 3u);
    EXPECT_EQ(store.File("f")->path, "data/");
    // The file points at the very item the store holds, not at a copy, so the pointer is good only
    // while that item lives.
    EXPECT_EQ(store.File("f")->transport, store.info.Transports().at("t").get());
    EXPECT_EQ(store.info.Servers()->Entries().size(), 1u);
}

TEST(ServerSchedules, SlotsGiveTheUsageByTimeOfDay) {
    struct Slot {
        const char* start;
        const char* end;
        int32_t usage;
    };
    struct Case {
        std::vector<Slot> slots;
        std::vector<std::pair<const char*, int32_t>> schedule;
    };
    // A server starts at 100 for the whole day and slots are laid over it in turn, the later one
    // winning where they overlap. A slot that ends before it starts runs past midnight, so 22:00
    // to 2:00 covers both ends of the day; equal times cover all of it. Neighbours with the same
    // usage are one entry: 6:00 to 14:00 laid over 8:00 to 12:00 leaves no entry at 8:00 or 12:00.
    const Case cases[] = {
        {{{"22:00", "2:00", 30}}, {{"0:00", 30}, {"2:00", 100}, {"22:00", 30}}},
        {{{"8:00", "10:00", 50}}, {{"0:00", 100}, {"8:00", 50}, {"10:00", 100}}},
        {{{"5:00", "5:00", 70}}, {{"0:00", 70}}},
        // Overlaps: what held after a slot's end comes back there.
        {{{"8:00", "12:00", 50}, {"9:00", "10:00", 20}},
         {{"0:00", 100}, {"8:00", 50}, {"9:00", 20}, {"10:00", 50}, {"12:00", 100}}},
        {{{"8:00", "12:00", 50}, {"10:00", "14:00", 20}},
         {{"0:00", 100}, {"8:00", 50}, {"10:00", 20}, {"14:00", 100}}},
        {{{"8:00", "12:00", 50}, {"6:00", "14:00", 20}}, {{"0:00", 100}, {"6:00", 20}, {"14:00", 100}}},
        {{{"8:00", "12:00", 50}, {"23:00", "9:00", 10}},
         {{"0:00", 10}, {"9:00", 50}, {"12:00", 100}, {"23:00", 10}}},
    };
    for (const Case& c : cases) {
        ServerItem server("s");
        for (const Slot& slot : c.slots) {
            TimeslotItem item("t");
            item.startTime = At(slot.start);
            item.endTime = At(slot.end);
            item.usage = slot.usage;
            ServerSchedule::AddTimeslot(&server, item);
        }
        std::vector<std::pair<Korvanta::Time::Timestamp, int32_t>> expected;
        for (const auto& [time, usage] : c.schedule) {
            expected.emplace_back(At(time), usage);
        }
        std::vector<std::pair<Korvanta::Time::Timestamp, int32_t>> actual;
        for (const ScheduleEntry& entry : server.schedule) {
            actual.emplace_back(entry.time, entry.usage);
        }
        EXPECT_EQ(actual, expected) << "first slot " << c.slots[0].start;
    }
    ServerItem server("s");
    TimeslotItem item("t");
    item.startTime = At("8:00");
    item.endTime = At("10:00");
    item.usage = 50;
    ServerSchedule::AddTimeslot(&server, item);
    // A slot includes its start and excludes its end: 8:00 already has 50, and 10:00 is back at
    // 100.
    EXPECT_EQ(ServerSchedule::UsageAt(server, At("7:59")), 100);
    EXPECT_EQ(ServerSchedule::UsageAt(server, At("8:00")), 50);
    EXPECT_EQ(ServerSchedule::UsageAt(server, At("10:00")), 100);
}

TEST(ServerSchedules, UsageAtATimeOfDay) {
    // An untouched server answers 100 from 0:00 on. A time before the first entry would give 0, so
    // the last check below also catches a clock value that falls before the schedule's day.
    ServerItem fresh("fresh");
    ServerItem slots("slots");
    // Set by hand without an entry at 0:00. Times before 8:00 then give 0 instead of wrapping
    // round to the 30 of the last entry, which holds from 22:00 to the end of the day.
    slots.schedule = {{At("8:00"), 50}, {At("10:00"), 0}, {At("22:00"), 30}};
    // The copy keeps the schedule, so the zeros expected at 9:00 and 23:00, where slots has 50 and
    // 30, come from the inactive flag alone.
    ServerItem off = slots;
    off.active = false;
    ServerItem empty("empty");
    empty.schedule.clear();
    struct Case {
        const ServerItem* server;
        const char* time;
        int32_t usage;
    };
    const Case cases[] = {
        {&fresh, "0:00", 100}, {&fresh, "23:59", 100}, {&slots, "7:59", 0},  {&slots, "8:00", 50},
        {&slots, "9:30", 50},  {&slots, "10:00", 0},   {&slots, "21:59", 0}, {&slots, "23:59", 30},
        {&off, "9:00", 0},     {&off, "23:00", 0},     {&empty, "12:00", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.server->GetUsageAt(At(c.time)), c.usage) << c.server->name << " at " << c.time;
    }
    // The clock's time of day lies on the schedule's day.
    EXPECT_EQ(fresh.GetUsageAt(Korvanta::Time::GetTimeOfDay()), 100);
}

}  // namespace
