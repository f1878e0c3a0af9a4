// Server lists without a network: the running average, the score, the
// re-ranking rhythm (shuffle every fifth time, else a stable sort) and the
// splitting of full URLs into a server and a path.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/memory/RefCounted.h"
#include "streaming/servers/ServerList.h"
#include "streaming/servers/ServerListUrl.h"

namespace {

using Korvanta::URL::DownloadResult;
using Korvanta::URL::RunningAverage;
using Korvanta::URL::ServerList;
using Korvanta::URL::ServerStatistics;

// A list held by one counted reference for the test's scope.
struct HeldList {
    HeldList() : list(new ServerList) {}
    ServerList* operator->() const { return list.get(); }
    Korvanta::Jobs::RefPtr<ServerList> list;
};

// Copies the URLs out in the list's current order, so a comparison checks the ranking as well as
// the membership. The copy also stays as it was when the list is re-ranked later.
std::vector<std::string> Urls(ServerList* list) {
    std::vector<std::string> urls;
    for (const auto& entry : list->Entries()) {
        urls.push_back(entry.url);
    }
    return urls;
}

// An empty average gives 0 rather than dividing by a count of zero. Until the window is full, the
// mean is taken over the samples present: (1 + 2 + 3) / 3 = 2.
TEST(RunningAverage, MeanOverTheLatestWindow) {
    RunningAverage three;
    EXPECT_EQ(three.Mean(), 0.0);
    for (double x : {1.0, 2.0, 3.0}) {
        three.Add(x);
    }
    EXPECT_EQ(three.Mean(), 2.0);

    // The window has 20 slots and is written round. Samples 21 to 25 replace 1 to 5 in slots 0 to
    // 4, while slots 5 to 19 still hold 6 to 20. The mean then covers 6 to 25, which is (6 + 25) /
    // 2 = 15.5.
    RunningAverage many;
    for (int x = 1; x <= 25; ++x) {
        many.Add(x);
    }
    for (int slot = 0; slot < 5; ++slot) {
        EXPECT_EQ(many.Sample(slot), 21 + slot);
    }
    for (int slot = 5; slot < 20; ++slot) {
        EXPECT_EQ(many.Sample(slot), 1 + slot);
    }
    EXPECT_EQ(many.Mean(), 15.5);
}

// Builds statistics with at most one sample in each average. A throughput or first response of 0
// adds no sample, so the average stays empty instead of holding a zero. The first response is
// given in milliseconds and stored in nanoseconds, hence the factor 1e6.
ServerStatistics Stats(double failures, double attempts, double slow, double throughput,
                       double firstResponseMs) {
    ServerStatistics s;
    s.failures = failures;
    s.attempts = attempts;
    s.slow = slow;
    if (throughput > 0) {
        s.throughput.Add(throughput);
    }
    if (firstResponseMs > 0) {
        s.firstResponse.Add(firstResponseMs * 1e6);
    }
    return s;
}

// The score is a product of four factors: the share of attempts that did not fail, the share that
// were not slow, the throughput relative to the maximum passed in, and the part of the latency
// limit left unused. The return value tells whether there is a score at all.
TEST(ServerScore, FactorsAndTheCasesWithoutAScore) {
    double score = 0;
    // No throughput anywhere yet, or no latency limit: no score, no NaN.
    EXPECT_FALSE(Korvanta::URL::ServerScore(Stats(0, 1, 0, 0, 0), 0.0, 100.0, &score));
    EXPECT_FALSE(Korvanta::URL::ServerScore(Stats(0, 1, 0, 100, 10), 100.0, 0.0, &score));

    ASSERT_TRUE(Korvanta::URL::ServerScore(Stats(0, 1, 0, 0, 0), 100.0, 100.0, &score));
    EXPECT_EQ(score, 0.0);  // never succeeded: throughput factor 0
    // One failure and one slow answer in 4 attempts give 0.75 each, 50 of 100 gives 0.5, and 25 ms
    // of a 100 ms limit leaves 0.75. The product is 0.2109375.
    ASSERT_TRUE(Korvanta::URL::ServerScore(Stats(1, 4, 1, 50, 25), 100.0, 100.0, &score));
    EXPECT_DOUBLE_EQ(score, 0.75 * 0.75 * 0.5 * 0.75);
    ASSERT_TRUE(Korvanta::URL::ServerScore(Stats(0, 1, 0, 100, 100), 100.0, 100.0, &score));
    EXPECT_EQ(score, 0.0);  // first response right at the limit
    // The latency factor is not clamped at 0: 150 ms against a limit of 100 gives 1 - 1.5 = -0.5.
    // A server over the limit therefore ranks below one that has no throughput yet.
    ASSERT_TRUE(Korvanta::URL::ServerScore(Stats(0, 1, 0, 100, 150), 100.0, 100.0, &score));
    EXPECT_LT(score, 0.0);
}

TEST(ServerList, AddingKeepsOneEntryPerUrl) {
    HeldList list;
    list->AddServer("http://a/");
    list->AddServer("http://b/");
    list->AddServer("http://a/");
    list->AddServer("http://A/");
    EXPECT_EQ(Urls(list.list.get()), (std::vector<std::string>{"http://a/", "http://b/", "http://A/"}));
    ASSERT_NE(list->FindServer("http://b/"), nullptr);
    // A fresh entry already counts one attempt though nothing was recorded for it, so dividing the
    // failures by the attempts is defined from the start.
    EXPECT_EQ(list->FindServer("http://b/")->statistics.attempts, 1.0);
    EXPECT_EQ(list->FindServer("http://c/"), nullptr);
}

TEST(ServerList, TheMaximumThroughputOnlyGrows) {
    HeldList list;
    EXPECT_TRUE(list->IsEmpty());
    EXPECT_EQ(list->MaximumThroughput(), 0.0);
    EXPECT_EQ(list->LatencyLimitMs(), 100.0);
    // Each pair is the value given and the maximum expected after it. The steps run in order on
    // one list, so 100 after 250 must leave 250, and negative or zero values leave the initial 0.
    const std::pair<double, double> steps[] = {
        {-5.0, 0.0}, {0.0, 0.0}, {250.0, 250.0}, {100.0, 250.0}, {250.0, 250.0}, {250.5, 250.5},
    };
    for (const auto& [given, kept] : steps) {
        list->UpdateMaxThroughput(given);
        EXPECT_EQ(list->MaximumThroughput(), kept) << "after " << given;
    }
    // A slower success leaves the maximum too.
    list->AddServer("http://a/");
    EXPECT_FALSE(list->IsEmpty());
    // 100 bytes in 1000000000 ns is 100 bytes per second, below the 250.5 already kept.
    list->RecordFinished("http://a/", DownloadResult::Success, 100, 1000000000);
    EXPECT_EQ(list->MaximumThroughput(), 250.5);
}

// Successes give a throughput of bytes per second of the elapsed time.
void Succeed(ServerList* list, const std::string& url, uint64_t bytes, uint64_t nanoseconds) {
    list->RecordFinished(url, DownloadResult::Success, bytes, nanoseconds);
}

// Stands in for the random generator, so that a shuffle has one known result.
int FixedZero() {
    return 0;
}

TEST(ServerList, ReranksSortAndEveryFifthShuffles) {
    HeldList list;
    list->SetRandomSource(FixedZero);
    for (const char* url : {"http://slow/", "http://mid/", "http://fast/"}) {
        list->AddServer(url);
    }
    // With one second each, the throughputs are 100, 500 and 1000 bytes per second. Against the
    // maximum of 1000 the throughput factors are 0.1, 0.5 and 1.
    Succeed(list.list.get(), "http://slow/", 100, 1000000000);
    Succeed(list.list.get(), "http://mid/", 500, 1000000000);
    Succeed(list.list.get(), "http://fast/", 1000, 1000000000);
    EXPECT_DOUBLE_EQ(list->MaximumThroughput(), 1000.0);

    // Re-ranking 0 shuffles: with the generator answering 0 every step
    // swaps entry i with entry 0.
    list->Rerank();
    // From slow, mid, fast, swapping entry 1 with entry 0 gives mid, slow, fast. Swapping entry 2
    // with entry 0 then gives fast, slow, mid.
    EXPECT_EQ(Urls(list.list.get()),
              (std::vector<std::string>{"http://fast/", "http://slow/", "http://mid/"}));
    // Re-rankings 1 to 4 sort with the highest score first, and sorting an already sorted list
    // changes nothing.
    for (int i = 1; i <= 4; ++i) {
        list->Rerank();
        EXPECT_EQ(Urls(list.list.get()),
                  (std::vector<std::string>{"http://fast/", "http://mid/", "http://slow/"}))
            << "re-ranking " << i;
    }
    list->Rerank();  // number 5 shuffles again
    // The shuffle starts from the sorted order fast, mid, slow: the first swap gives mid, fast,
    // slow and the second slow, fast, mid.
    EXPECT_EQ(Urls(list.list.get()),
              (std::vector<std::string>{"http://slow/", "http://fast/", "http://mid/"}));
    // Numbers 0 to 5 make six; shuffles and sorts share the one counter.
    EXPECT_EQ(list->RerankCount(), 6);
}

TEST(ServerList, EqualScoresKeepTheirOrderAndFailuresSinkAServer) {
    HeldList list;
    for (const char* url : {"http://a/", "http://b/", "http://c/"}) {
        list->AddServer(url);
    }
    list->Rerank();  // number 0 shuffles; from here on the order is the sort's
    std::vector<std::string> before = Urls(list.list.get());
    list->Rerank();  // no throughput anywhere yet: every score equal
    EXPECT_EQ(Urls(list.list.get()), before);

    // Equal throughput for the three servers keeps them tied, so the failure recorded next is what
    // decides the order.
    for (const auto& url : before) {
        Succeed(list.list.get(), url, 1000, 1000000000);
    }
    list->RecordFinished(before[0], DownloadResult::NotFound, 0, 1);
    // These outcomes count neither as a failure nor as a throughput sample. Otherwise before[1]
    // would lose its tie with before[2] and its place ahead of it.
    for (DownloadResult ignored : {DownloadResult::BadRequest, DownloadResult::Stopped,
                                   DownloadResult::Aborted, DownloadResult::NotModified}) {
        list->RecordFinished(before[1], ignored, 0, 1);
    }
    list->Rerank();
    EXPECT_EQ(Urls(list.list.get()), (std::vector<std::string>{before[1], before[2], before[0]}));
    EXPECT_EQ(list->FindServer(before[0])->statistics.failures, 1.0);
    EXPECT_EQ(list->FindServer(before[1])->statistics.failures, 0.0);
    EXPECT_EQ(list->FindServer(before[1])->statistics.throughput.Count(), 1);
}

TEST(ServerList, RerankAndShuffleSkipABusyList) {
    HeldList list;
    list->SetRandomSource(FixedZero);
    list->AddServer("http://a/");
    list->AddServer("http://b/");
    // The calls must come from a second thread: the mutex is recursive, so the thread holding it
    // could lock it again and would not find the list busy.
    std::thread holder;
    {
        std::lock_guard<Korvanta::Lock::RecursiveMutex> hold(list->Mutex());
        holder = std::thread([&] {
            list->Rerank();
            list->Shuffle();
        });
        // Joined while the lock is still held, so both calls surely meet a busy list. If either
        // waited for the lock instead of giving up, this join would not return.
        holder.join();
    }
    // A skipped re-ranking is not counted, so it does not use up a turn in the shuffle rhythm.
    EXPECT_EQ(list->RerankCount(), 0);
    EXPECT_EQ(Urls(list.list.get()), (std::vector<std::string>{"http://a/", "http://b/"}));
}

// The server part keeps its trailing slash and the path has no leading one, so joining the two
// gives the full URL again.
TEST(ServerListUrl, SplitsAtTheLastSlash) {
    Korvanta::URL::ServerListUrl split("http://cdn.example/tpr/data/file.bin");
    EXPECT_EQ(split.Path(), "file.bin");
    EXPECT_EQ(Urls(split.List()), std::vector<std::string>{"http://cdn.example/tpr/data/"});
    EXPECT_EQ(split.List()->RefCount(), 1);

    HeldList list;
    // Without a slash the whole string becomes the server and the caller's path is left untouched,
    // not emptied.
    std::string path = "kept";
    Korvanta::URL::AddServerUrl("no-slash-here", &path, list.list.get());
    EXPECT_EQ(path, "kept");
    EXPECT_EQ(Urls(list.list.get()), std::vector<std::string>{"no-slash-here"});
}

TEST(ServerListUrl, AlternativesGiveOneServerEach) {
    Korvanta::URL::ServerListUrl split("http://host/b/path/file", "a/|b/|c/");
    EXPECT_EQ(split.Path(), "path/file");
    EXPECT_EQ(Urls(split.List()),
              (std::vector<std::string>{"http://host/a/", "http://host/b/", "http://host/c/"}));

    // Neither alternative occurs in this URL, so it is split at the last slash as if none had been
    // given.
    Korvanta::URL::ServerListUrl none("http://host/x/file", "a/|b/");
    EXPECT_EQ(none.Path(), "file");
    EXPECT_EQ(Urls(none.List()), std::vector<std::string>{"http://host/x/"});

    // An alternative at the very start leaves no server part.
    Korvanta::URL::ServerListUrl leading("a/file", "a/");
    EXPECT_EQ(Urls(leading.List()), std::vector<std::string>{"a/"});
}

}  // namespace
