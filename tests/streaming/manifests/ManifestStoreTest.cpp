// The store: writing a manifest and reading it back, the listings the
// streaming layer asks for, selection by tags, parameters, digests and the
// path-id registry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/hash/MD5.h"
#include "streaming/layer/PathIdRegistry.h"
#include "streaming/manifests/ManifestInfo.h"
#include "tests/streaming/manifests/ErrorChain.h"
#include "tests/streaming/storage/StorageTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/TransportedFiles.h"

namespace {

using namespace Korvanta::Streaming::Manifests;
using Korvanta::Streaming::PathIdRegistry;

// Binary mode matters here: the manifests end their lines with \r\n, and the checks compare those
// bytes exactly. A file that can't be opened yields an empty string, so the caller's own check
// fails rather than this helper.
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Passes the length from the string itself, so the parser gets the exact byte count and need not
// rely on a terminator.
bool Read(ManifestInfo& info, const std::string& text) {
    return info.ReadDirectFileFromBuffer(text.c_str(), text.size());
}

// Takes one manifest through reading, linking and writing, then reads the result into a second
// store. The checks cover both the text on disk and the parsed values, so an error made the same
// way in reading and writing still shows in the text.
TEST(ManifestWriter, WrittenTextReadsBackTheSame) {
    KvTest::CleanErrorChain clean;
    KvTest::TempDir dir;
    ManifestInfo info;
    // Both stores get the same base directory. The relative names in the manifest then lead to the
    // same full paths, and the ids computed below from dir find the items in either store.
    info.SetBaseDirectory(dir.Path().c_str());
    std::string longTags;
    // Each line has 16 bytes before the number and 2 after it. With 490 digits for 0 to 199 that
    // makes 16 * 200 + 490 + 2 * 200 = 4090 bytes of tags, far more than the 1023 checked below.
    for (int i = 0; i < 200; ++i) {
        longTags += "\ttag=tag-number-" + std::to_string(i) + "\r\n";
    }
    ASSERT_TRUE(Read(info,
                     "version=3\r\n"
                     "transport=t\r\n\tmd5size=16384\r\n\tsplitsize=1048576\r\n"
                     "server=s\r\n\tlocation=http://s/\r\n\tmaxretry=2\r\n"
                     "serverpath=sp\r\n\tpath=data/\r\n"
                     "file=a/big.bin\r\n\tname=big.bin\r\n\tsize=12345678901\r\n\tfileversion=7\r\n"
                     "\tflags=3\r\n\tpath=sp\r\n\ttransportitem=t\r\n\tpriority=2\r\n" +
                         longTags +
                         "file=dir\r\n\tsize=0\r\n"
                         "file=b.bin\r\n\tname=b.bin\r\n\tsize=9\r\n\tpath=sp\r\n"));
    // Linking comes before writing on purpose: it replaces the server path name sp with its value
    // data/, and that value is what the second store finds in the file.
    ASSERT_TRUE(info.LinkItems());
    const std::string path = dir / "out.txt";
    ASSERT_TRUE(info.Write(path.c_str()));
    const std::string text = ReadWhole(path);
    // rfind with start position 0 can match only at the very beginning, so this is a starts-with
    // test. It fixes the order of the sections and shows that candeactivate=0 is written although
    // the input didn't set it.
    EXPECT_EQ(text.rfind("version=3\r\ntransport=t\r\n\tmd5size=16384\r\n\tsplitsize=1048576\r\n"
                         "server=s\r\n\tlocation=http://s/"
                         "\r\n\tmaxretry=2\r\n\tcandeactivate=0\r\nserverpath=sp\r\n\tpath=data/\r\n",
                         0),
              0u);
    EXPECT_EQ(text.find("file=dir"), std::string::npos);                  // size 0 is not written
    EXPECT_NE(text.find("\ttag=tag-number-199\r\n"), std::string::npos);  // no cut at 1023 bytes

    ManifestInfo again;
    again.SetBaseDirectory(dir.Path().c_str());
    ASSERT_TRUE(again.ReadDirectFile(path.c_str()));
    EXPECT_EQ(again.Version(), 3);
    // The name is asked for as BIG.bin while the manifest says big.bin: the id of a path doesn't
    // depend on case. The size checked below, 12345678901, doesn't fit in 32 bits and would show a
    // narrowing on either way.
    const FileItem* big = again.FindFile(PathIdRegistry::GetId((dir / "a/BIG.bin").c_str()));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->size, 12345678901);
    EXPECT_EQ(big->fileVersion, 7);
    EXPECT_EQ(big->flags, 3);
    EXPECT_EQ(big->priority, 2);
    EXPECT_EQ(big->path, "data/");  // written in its linked form
    EXPECT_EQ(big->transportName, "t");
    EXPECT_EQ(big->tags.size(), 200u);
    const FileItem* small = again.FindFile(PathIdRegistry::GetId((dir / "b.bin").c_str()));
    ASSERT_NE(small, nullptr);
    // b.bin has no priority line, so it must come back with the default of -1 and not with 0 or
    // the 2 of the file before it.
    EXPECT_EQ(small->priority, -1);
    EXPECT_EQ(again.Transports().at("t")->md5size, 16384);
    EXPECT_EQ(again.ServerItems().at("s")->location, "http://s/");
    EXPECT_EQ(again.ServerItems().at("s")->maxRetry, 2);  // kept for a later run
    // Write doesn't create folders: with the parent missing it reports failure.
    EXPECT_FALSE(info.Write((dir / "missing/out.txt").c_str()));
}

TEST(ManifestQueries, ListingsByFolder) {
    KvTest::TempDir dir;
    ManifestInfo info;
    info.SetBaseDirectory(dir.Path().c_str());
    // The four files cover the cases apart: one with a remote name and path, one in a nested
    // folder, one directly in the base, and one of size 0, which the listings leave out.
    ASSERT_TRUE(Read(info,
                     "file=a/x.bin\r\n\tname=x.bin\r\n\tsize=1\r\n\tpath=p/\r\n"
                     "file=a/b/y.bin\r\n\tsize=2\r\n"
                     "file=z.bin\r\n\tsize=3\r\n"
                     "file=a/empty\r\n\tsize=0\r\n"));
    // Listed paths are compared as plain strings, so the expected ones have to start from the
    // resolved form of the temporary directory, which can differ from dir when a link lies on the
    // way.
    const std::string base = std::filesystem::canonical(dir.Path()).string();
    auto subdirectories = info.ListSubdirectories(base.c_str());
    // Sorted first, so that the check doesn't depend on the order in which the store returns the
    // folders.
    std::sort(subdirectories.begin(), subdirectories.end());
    EXPECT_EQ(subdirectories, (std::vector<std::string>{"a/", "a/b/"}));
    // Only files directly in the folder are named: a/b/y.bin lies deeper, and a/empty is dropped
    // for its size of 0.
    EXPECT_EQ(info.ListFilesInDirectory((base + "/a").c_str()), std::vector<std::string>{"x.bin"});
    EXPECT_EQ(info.ListAllFiles().size(), 3u);
    auto files = info.ListFiles();
    ASSERT_EQ(files.size(), 3u);
    // Without this flag the loop would also pass when no entry has the expected local path.
    bool sawRemote = false;
    for (const StreamedFileEntry& entry : files) {
        if (std::string(entry.localPath) == base + "/a/x.bin") {
            // The remote path is the item's path followed by its name: p/ and x.bin.
            EXPECT_STREQ(entry.remotePath, "p/x.bin");
            sawRemote = true;
        }
    }
    EXPECT_TRUE(sawRemote);
    int seen = 0;
    // The callback counts its calls through the context pointer and returns false on the second (2
    // < 2 fails). ForEachFile must stop there and pass the false on, leaving the third file
    // unvisited.
    EXPECT_FALSE(info.ForEachFile(
        [](void* context, const StreamedFileEntry&) { return ++*static_cast<int*>(context) < 2; }, &seen));
    EXPECT_EQ(seen, 2);
    ASSERT_NE(info.FindFileByName("A/X.BIN"), nullptr);
    EXPECT_EQ(info.FindFileByName("nothing"), nullptr);
}

TEST(ManifestQueries, ParametersDigestsAndStatus) {
    ManifestInfo info;
    info.SetParameterInt("n", 42);
    EXPECT_EQ(info.GetParameter("n"), "42");
    // An unknown parameter gives an empty string, so a caller can't tell it from one set to empty.
    EXPECT_EQ(info.GetParameter("never"), "");
    const std::string one = "server=a\r\n";
    const std::string two = "server=b\r\n";
    ASSERT_TRUE(Read(info, one));
    ASSERT_TRUE(Read(info, two));
    // The digest list uses upper-case hex, so the test's digest is converted. The cast to unsigned
    // char is needed because toupper is undefined for negative char values.
    auto hex = [](const std::string& text) {
        std::string digits = KvTest::Md5Text(text);
        for (char& c : digits) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        return digits;
    };
    EXPECT_EQ(info.GetManifestDigestList(), hex(one) + ";" + hex(two));
    // The list was already asked for once, so this third read must leave it as it was. Clear below
    // empties the servers and the digests together.
    ASSERT_TRUE(Read(info, "server=c\r\n"));
    EXPECT_EQ(info.GetManifestDigestList(), hex(one) + ";" + hex(two));  // kept until Clear
    EXPECT_EQ(info.GetServerStatusString().rfind("b,", 0), 0u);
    EXPECT_EQ(info.GetServerStatusString().find(",a,"), std::string::npos);
    info.Clear();
    EXPECT_TRUE(info.ServerItems().empty());
    EXPECT_EQ(info.GetManifestDigestList(), "");
}

TEST(ManifestStore, ItemsAddedByCode) {
    KvTest::TempDir dir;
    ManifestInfo info;
    info.SetBaseDirectory(dir.Path().c_str());
    ServerItem server("s");
    server.location = "http://code/";
    info.AddServer("s", server);
    // The transport and the server path are registered under the file's own name. The file item
    // sets neither reference, and AddFile is expected to fill in both with that name.
    TransportItem transport("f.bin");
    transport.md5size = 16;
    transport.splitsize = 64;
    info.AddTransport("f.bin", transport);
    info.SetServerPath("f.bin", "srv/");
    FileItem file("f.bin");
    file.fileName = "f.bin";
    file.size = 10;
    // The id given to AddFile must come from the full local path, since other lookups compute it
    // that way.
    const uint32_t id = PathIdRegistry::GetId((dir / "f.bin").c_str());
    info.AddFile(id, file);
    ASSERT_EQ(info.Servers()->Entries().size(), 1u);
    EXPECT_EQ(info.Servers()->Entries()[0].url, "http://code/");
    ASSERT_NE(info.FindFile(id), nullptr);
    EXPECT_EQ(info.FindFile(id)->transportName, "f.bin");  // named like the file's items
    EXPECT_EQ(info.FindFile(id)->path, "f.bin");
    // Until this call the item's path holds the name of a server path, f.bin; linking replaces it
    // with the value srv/.
    ASSERT_TRUE(info.LinkItems());
    EXPECT_EQ(info.FindFile(id)->path, "srv/");
    info.RemoveFile(id);
    EXPECT_EQ(info.FindFile(id), nullptr);
}

TEST(FileItems, TagsDecideWhetherAnItemIsActive) {
    using Tags = std::vector<std::string>;
    struct Case {
        const char* name;
        Tags tags;
        Tags selected;
        bool active;
    };
    // An item is active when each of its tags is among the selected ones; extra selected tags and
    // repeats don't matter. The last case needs the explicit length 4: without it the string would
    // end at the NUL, equal hd, and make the item active.
    const Case cases[] = {
        {"no tags, nothing selected", {}, {}, true},
        {"no tags", {}, {"hd"}, true},
        {"every tag listed, in any order", {"hd", "de"}, {"fr", "de", "hd"}, true},
        {"a tag twice", {"hd", "hd"}, {"hd"}, true},
        {"one tag missing", {"hd", "de"}, {"hd"}, false},
        {"nothing selected", {"hd"}, {}, false},
        {"case counts", {"HD"}, {"hd"}, false},
        {"a trailing blank counts", {"hd "}, {"hd"}, false},
        {"bytes after a NUL count", {"hd"}, {std::string("hd\0x", 4)}, false},
    };
    for (const Case& c : cases) {
        FileItem item("f");
        item.tags = c.tags;
        // Starts from the opposite of the expected result, so a case can't pass if UpdateActive
        // leaves the flag untouched.
        item.active = !c.active;
        item.UpdateActive(c.selected);
        EXPECT_EQ(item.active, c.active) << c.name;
    }
}

TEST(ManifestStore, TagSelectionAndTheActiveFlagDecideWhatIsFound) {
    KvTest::CleanErrorChain clean;
    KvTest::TempDir dir;
    ManifestInfo info;
    info.SetBaseDirectory(dir.Path().c_str());
    // Two transports differ only in case, and the files carry no, one and two tags, so that each
    // selection below splits them differently.
    ASSERT_TRUE(Read(info,
                     "transport=t\r\n\tmd5size=16\r\ntransport=T\r\n\tmd5size=32\r\n"
                     "file=plain.bin\r\n\tsize=1\r\n"
                     "file=hd.bin\r\n\tsize=2\r\n\ttag=hd\r\n"
                     "file=hd-de.bin\r\n\tsize=3\r\n\ttag=hd\r\n\ttag=de\r\n"));
    auto id = [&](const char* name) { return PathIdRegistry::GetId((dir / name).c_str()); };
    auto found = [&](const char* name) { return info.FindFile(id(name)) != nullptr; };
    auto inactive = [&](const char* name) { return info.FindInactiveFile(id(name)) != nullptr; };

    // hd-de.bin needs both tags, so with hd alone it moves from FindFile to FindInactiveFile, and
    // the listing shows two of the three files. The next selection brings it back.
    info.SelectFilesByTags({"hd"});
    EXPECT_TRUE(found("plain.bin") && !inactive("plain.bin"));
    EXPECT_TRUE(found("hd.bin") && !inactive("hd.bin"));
    EXPECT_TRUE(!found("hd-de.bin") && inactive("hd-de.bin"));
    EXPECT_EQ(info.ListAllFiles().size(), 2u);
    info.SelectFilesByTags({"de", "hd"});
    EXPECT_TRUE(found("hd-de.bin"));

    // Switching by hand works on an item without tags too. It hides the item from the lookup by
    // name as well as by id.
    info.SetFileActive(id("plain.bin"), false);
    EXPECT_TRUE(!found("plain.bin") && inactive("plain.bin"));
    EXPECT_EQ(info.FindFileByName("plain.bin"), nullptr);
    info.SetFileActive(id("plain.bin"), true);
    EXPECT_TRUE(found("plain.bin") && !inactive("plain.bin"));
    // An unknown id is ignored: no item is created for it, and the count stays at three.
    info.SetFileActive(id("missing.bin"), false);
    EXPECT_EQ(info.Files().size(), 3u);
    EXPECT_FALSE(inactive("missing.bin"));

    // Transport names match exactly, unlike file paths: t and T are two items, and a trailing
    // blank is not trimmed. A null name finds nothing.
    ASSERT_NE(info.FindTransport("t"), nullptr);
    EXPECT_EQ(info.FindTransport("t")->md5size, 16);
    ASSERT_NE(info.FindTransport("T"), nullptr);
    EXPECT_EQ(info.FindTransport("T")->md5size, 32);
    EXPECT_EQ(info.FindTransport("t "), nullptr);
    EXPECT_EQ(info.FindTransport(nullptr), nullptr);
}

TEST(ManifestStore, EditsByPathRelinkTheFilesServerPathAndTransport) {
    KvTest::CleanErrorChain clean;
    KvTest::TempDir dir;
    ManifestInfo info;
    info.SetBaseDirectory(dir.Path().c_str());
    ASSERT_TRUE(Read(info,
                     "transport=t\r\n\tmd5size=16\r\n\tsplitsize=64\r\n"
                     "transport=T\r\n\tmd5size=32\r\n\tsplitsize=64\r\n"
                     "serverpath=one\r\n\tpath=first/\r\nserverpath=two\r\n\tpath=second/\r\n"
                     "file=x.bin\r\n\tsize=1\r\n\tpath=one\r\n\ttransportitem=t\r\n"));
    ASSERT_TRUE(info.LinkItems());
    const std::string path = dir / "x.bin";
    const uint32_t id = PathIdRegistry::GetId(path.c_str());
    ASSERT_NE(info.FindFile(id), nullptr);
    EXPECT_EQ(info.FindFile(id)->path, "first/");

    // The edits name a server path and a transport, and both must take effect at once, without
    // another LinkItems call. The md5size of 32 proves that the transport pointer moved to T and
    // not just the name.
    info.SetFilePath(path.c_str(), "two");
    info.SetFileTransportItem(path.c_str(), "T");
    EXPECT_EQ(info.FindFile(id)->path, "second/");
    ASSERT_NE(info.FindFile(id)->transport, nullptr);
    EXPECT_EQ(info.FindFile(id)->transport->md5size, 32);
    EXPECT_EQ(info.FindFile(id)->transportName, "T");

    // A path without an item and a null path are both ignored, and x.bin keeps its last edit.
    info.SetFilePath((dir / "other.bin").c_str(), "one");
    info.SetFilePath(nullptr, "one");
    EXPECT_EQ(info.FindFile(id)->path, "second/");
}

TEST(ManifestStore, APartialFileOnDiskBecomesAnItemOfItsOwn) {
    KvTest::TempDir dir;
    const std::string path = dir / "found.bin";
    std::vector<uint8_t> data(40000, 0x5A);
    // The version 3 and block size 16384 put into the file are what the registration must read
    // back, along with the data size of 40000.
    KvStorageTest::WriteAll(path, KvStorageTest::PartialFileBytes(data, {0x07}, 3, 16384));
    ManifestInfo info;
    int32_t blockSize = 0;
    int64_t size = 0;
    int32_t version = 0;
    ASSERT_TRUE(info.RegisterLocalPartialFile(path.c_str(), &blockSize, &size, &version));
    EXPECT_EQ(blockSize, 16384);
    EXPECT_EQ(size, 40000);
    EXPECT_EQ(version, 3);
    // No manifest was read and no base directory set: the item comes from the file alone and is
    // found under the id of its full path.
    const FileItem* item = info.FindFile(PathIdRegistry::GetId(path.c_str()));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->size, 40000);
    EXPECT_EQ(item->fileVersion, 3);
    EXPECT_EQ(item->path, "old-version1-base");
    EXPECT_EQ(item->localPath, path);

    // The same bytes without the partial-file form are refused, just like a missing file. The
    // output pointers can be left out.
    KvStorageTest::WriteAll(dir / "plain.bin", data);
    EXPECT_FALSE(info.RegisterLocalPartialFile((dir / "plain.bin").c_str()));
    EXPECT_FALSE(info.RegisterLocalPartialFile((dir / "missing.bin").c_str()));
}

TEST(ManifestStore, TheProcessWideStoreAndItsWrappers) {
    // A failed ASSERT returns from the test early. The destructor still runs then, so this store
    // doesn't reach the tests that follow.
    struct Destroyed {
        ~Destroyed() { ManifestInfo::Destroy(); }
    } destroyed;
    // Drops a store that an earlier test may have created, so the counts below start from nothing.
    ManifestInfo::Destroy();
    ManifestInfo* store = ManifestInfo::Instance();
    EXPECT_EQ(ManifestInfo::Instance(), store);
    const std::string text = "file=w.bin\r\n\tsize=4\r\n";
    ASSERT_TRUE(store->ReadDirectFileFromBuffer(text.c_str(), text.size()));
    EXPECT_FALSE(IsManifestFromFallback());
    EXPECT_EQ(ListStreamedFiles().size(), 1u);
    EXPECT_EQ(ListAllStreamedFiles().size(), 1u);
    // One manifest was read, so the list is a single MD5 digest of 32 hex digits without a
    // separator.
    EXPECT_EQ(GetStreamingManifestDigests().size(), 32u);
    EXPECT_EQ(GetServerStatusString().rfind("b,", 0), 0u);
    // CancelDownload is static and acts on the shared store, which is why the flag shows on the
    // instance held here.
    ManifestInfo::CancelDownload();
    EXPECT_TRUE(store->DownloadCallback().Cancelled());
    ManifestInfo::Destroy();
    EXPECT_TRUE(ListAllStreamedFiles().empty());  // a fresh store
}

TEST(PathIds, CanonicalPathsShareAnId) {
    KvTest::TempDir dir;
    const std::string base = dir.Path().string();
    uint32_t id = PathIdRegistry::GetId((base + "/Some/File.bin").c_str());
    EXPECT_NE(id, 0u);
    // Backslashes, case, and the . and .. parts are evened out before the lookup:
    // /some/./x/../file.bin becomes /some/file.bin. None of these files exists, so the path need
    // not be on disk.
    EXPECT_EQ(PathIdRegistry::GetId((base + "\\some\\file.BIN").c_str()), id);
    EXPECT_EQ(PathIdRegistry::GetId((base + "/some/./x/../file.bin").c_str()), id);
    EXPECT_NE(PathIdRegistry::GetId((base + "/other.bin").c_str()), id);
    Korvanta::Streaming::ClearPathIdRegistry();
    // Clearing forgets the paths but doesn't restart the numbering. The same path gets a higher
    // id, so an id kept from before can't come to mean another file.
    EXPECT_GT(PathIdRegistry::GetId((base + "/Some/File.bin").c_str()), id);
    EXPECT_EQ(PathIdRegistry::GetId(nullptr), 0u);
    // Cut to the buffer, two long paths would share an id.
    EXPECT_EQ(PathIdRegistry::GetId((base + "/" + std::string(1100, 'x')).c_str()), 0u);
}

}  // namespace
