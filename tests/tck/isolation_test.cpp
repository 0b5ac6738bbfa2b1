// Child-process isolation: verdicts come back by item; a crash, a sanitizer
// abort, an exception or a hang fails only its own item and the batch goes on.
#include "isolation.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

namespace tck {
namespace {

using namespace std::chrono_literals;

// Items 0..n-1: item i passes with message "ran i in <pid>" unless `act`
// makes it misbehave.
std::function<Verdict(size_t)> work(std::function<void(size_t)> act) {
    return [act](size_t i) {
        act(i);
        return Verdict{true, "ran " + std::to_string(i) + " in " + std::to_string(::getpid())};
    };
}

TEST(Isolation, ReturnsVerdictsByItemAcrossBatchesAndJobs) {
    std::vector<std::vector<size_t>> batches = {{0, 2, 4}, {1, 3}, {}, {5}};
    for (unsigned jobs : {1u, 3u}) {
        auto verdicts = runIsolated(batches, 7, [](size_t i) { return Verdict{i % 2 == 0, "item " + std::to_string(i)}; },
                                    {2s, jobs});
        ASSERT_EQ(verdicts.size(), 7u);
        for (size_t i = 0; i < 6; i++) {
            EXPECT_EQ(verdicts[i].passed, i % 2 == 0) << i;
            EXPECT_EQ(verdicts[i].message, "item " + std::to_string(i));
        }
        EXPECT_FALSE(verdicts[6].passed);  // in no batch
        EXPECT_EQ(verdicts[6].message, "not run");
    }
}

TEST(Isolation, RunsEachBatchInAChildOfItsOwn) {
    auto verdicts = runIsolated({{0, 1}, {2}}, 3, work([](size_t) {}), {2s, 2});
    auto pid = [&](size_t i) { return verdicts[i].message.substr(verdicts[i].message.rfind(' ') + 1); };
    EXPECT_EQ(pid(0), pid(1));
    EXPECT_NE(pid(0), pid(2));
    EXPECT_NE(pid(0), std::to_string(::getpid()));
}

TEST(Isolation, MisbehavingItemsFailAloneAndTheBatchGoesOn) {
    struct Case {
        const char *what;
        std::function<void()> act;
        const char *message;
    } cases[] = {
        {"abort", [] { std::abort(); }, "killed by signal 6 (SIGABRT)"},
        {"segmentation fault", [] { std::raise(SIGSEGV); }, "SEGV"},  // a signal, or the sanitizer's report of it
        {"exit", [] { std::_Exit(9); }, "exited with status 9"},
        {"report on stderr", [] { std::fprintf(stderr, "noise\nERROR: AddressSanitizer: heap-use-after-free\nmore\n"), std::abort(); },
         "(SIGABRT): ERROR: AddressSanitizer: heap-use-after-free"},
        {"exception", [] { throw std::runtime_error("bad table"); }, "exception: bad table"},
        {"hang", [] { std::this_thread::sleep_for(30s); }, "timed out after 1000 ms"},
    };
    for (const Case &c : cases) {
        auto verdicts = runIsolated({{0, 1, 2}}, 3, work([&](size_t i) {
                                        if (i == 1) c.act();
                                    }),
                                    {1000ms, 1});
        EXPECT_TRUE(verdicts[0].passed) << c.what;
        EXPECT_FALSE(verdicts[1].passed) << c.what;
        EXPECT_NE(verdicts[1].message.find(c.message), std::string::npos) << c.what << ": " << verdicts[1].message;
        EXPECT_TRUE(verdicts[2].passed) << c.what << ": " << verdicts[2].message;
    }
}

TEST(Isolation, ReportsOnlyWhatTheCrashingItemPrinted) {
    // Item 0's report line would be picked first if its output were kept.
    auto verdicts = runIsolated({{0, 1}}, 2, work([](size_t i) {
                                    if (i == 0) std::fprintf(stderr, "ERROR: AddressSanitizer: from item 0\n");
                                    if (i == 1) std::fprintf(stderr, "item 1 says hello\n"), std::abort();
                                }),
                                {2s, 1});
    EXPECT_TRUE(verdicts[0].passed);
    EXPECT_NE(verdicts[1].message.find("item 1 says hello"), std::string::npos) << verdicts[1].message;
}

TEST(Isolation, TheTimeoutIsPerItem) {
    // Four items of 300 ms each outlast one timeout together but not alone.
    auto verdicts = runIsolated({{0, 1, 2, 3}}, 4, work([](size_t) { std::this_thread::sleep_for(300ms); }),
                                {1000ms, 1});
    for (const Verdict &v : verdicts) EXPECT_TRUE(v.passed) << v.message;
}

}  // namespace
}  // namespace tck
