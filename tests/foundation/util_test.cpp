// Logging and whole-file helpers, run inside a private working folder.
#include <sys/resource.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/util.h"
#include "foundation/zmalloc.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Declared early because tests above its definition already use it.
int regularFiles(const std::string &folder);

// GoogleTest builds a new fixture for each test, so each one starts with its own folder and log.
// The "../data" paths in the tests are relative to the working folder set up by dir.
class UtilTest : public ::testing::Test {
protected:
    korvetest::ScopedWorkDir dir;
    int savedLevel = g_config_logLevel;
    // Runs even when an ASSERT leaves a test early, so a changed log level does not leak into the
    // next test.
    void TearDown() override { g_config_logLevel = savedLevel; }
    std::string logText() { return korvetest::readFile(dir.logs() + "/korve.log"); }
};

TEST_F(UtilTest, LogLineFormatAndThreshold) {
    testing::internal::CaptureStdout();
    printLog(LL_INFO, "value %d", 7);
    printLog(LL_CMD, "hidden");  // above the default threshold 4
    // A line is written when its level is not above the threshold. LL_WARNING is above LL_ERROR,
    // so it is dropped from here on.
    g_config_logLevel = LL_ERROR;
    printLog(LL_WARNING, "also hidden");
    printLog(LL_ERROR, "shown %s", "err");
    std::string out = testing::internal::GetCapturedStdout();
    std::string log = logText();
    EXPECT_EQ(out, log);  // console echo equals the file
    std::regex line(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]\[INFO\] value 7\n)"
                    R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]\[ERROR\] shown err\n)");
    // regex_match has to cover the whole log, so either of the hidden lines would make it fail.
    EXPECT_TRUE(std::regex_match(log, line)) << log;
}

TEST_F(UtilTest, LogDroppedWhenFolderMissing) {
    fs::remove_all(dir.logs());
    testing::internal::CaptureStdout();
    printLog(LL_ERROR, "nowhere");
    // The console echo is dropped together with the file line, not printed on its own.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(UtilTest, LogGoesOnWithoutFreeDescriptors) {
    testing::internal::CaptureStdout();
    // Has to run before the limit is lowered: the later line can reach the file only through
    // something opened while descriptors were still available.
    printLog(LL_INFO, "before");
    // No descriptor is left, so nothing can be opened any more.
    struct rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit tight = saved;
    // A low soft limit keeps the number of descriptors to fill small; the hard limit stays, so the
    // old value can be restored.
    tight.rlim_cur = 128;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<int> held;
    for (int fd; (fd = ::dup(0)) >= 0;) held.push_back(fd);
    // Saved at once, because the logging and closing below may overwrite errno.
    int err = errno;
    printLog(LL_ERROR, "out of descriptors");
    // Descriptors and limit are given back before the first check, since an ASSERT that leaves
    // early would otherwise starve the tests that follow.
    for (int fd : held) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    // Proves that the loop stopped for lack of descriptors and not because descriptor 0 could not
    // be duplicated.
    ASSERT_EQ(err, EMFILE);
    testing::internal::GetCapturedStdout();
    std::string log = logText();
    EXPECT_NE(log.find("[INFO] before\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[ERROR] out of descriptors\n"), std::string::npos) << log;
}

TEST_F(UtilTest, LogFollowsTheFileWhenItIsMovedAway) {
    printLog(LL_INFO, "first");
    // A rename does not affect an open descriptor, which would go on writing to korve.log.1. The
    // second line must therefore land in a new korve.log.
    fs::rename(dir.logs() + "/korve.log", dir.logs() + "/korve.log.1");
    printLog(LL_INFO, "second");
    EXPECT_NE(korvetest::readFile(dir.logs() + "/korve.log.1").find("first"), std::string::npos);
    std::string log = logText();
    EXPECT_NE(log.find("second"), std::string::npos);
    EXPECT_EQ(log.find("first"), std::string::npos);
}

TEST_F(UtilTest, HeldDebugLinesGoOutInOrderOnFlushOrWithAnotherLevel) {
    testing::internal::CaptureStdout();
    logHoldDebugLines(true);
    printLog(LL_DEBUG, "request %d", 1);
    printLog(LL_DEBUG, "request %d", 2);
    EXPECT_EQ(logText(), "");  // held
    logFlush();
    EXPECT_NE(logText().find("[DEBUG] request 1\n"), std::string::npos);
    printLog(LL_DEBUG, "request 3");
    printLog(LL_WARNING, "a warning");  // writes what is held first
    printLog(LL_DEBUG, "request 4");
    logHoldDebugLines(false);  // writes the rest
    printLog(LL_DEBUG, "request 5");  // at once again
    std::string out = testing::internal::GetCapturedStdout();
    std::string log = logText();
    EXPECT_EQ(out, log);
    std::vector<std::string> order = {"request 1", "request 2", "request 3", "a warning", "request 4", "request 5"};
    size_t at = 0;
    for (const std::string &line : order) {
        // Each search starts where the previous line was found, so a line out of order counts as
        // missing. After a miss the position stays, which keeps the later searches meaningful.
        size_t found = log.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << " in\n" << log;
        at = found == std::string::npos ? at : found;
    }
}

TEST_F(UtilTest, OnlyTheWritesOwnLeftoversAreRemoved) {
    struct Entry {
        const char *name;
        bool folder;
        bool removed;
    };
    // A leftover is the target's name, ".tmp-" and exactly six letters or digits. The near misses
    // have five or seven characters, an underscore, another name in front or a folder in place of
    // a file.
    const Entry entries[] = {
        {"korve.kvd.tmp-a1B2c3", false, true},  {"korve.kvd.tmp-ZZZZZZ", false, true},
        {"korve.kvd", false, false},            {"korve.kvd.tmp-abc12", false, false},
        {"korve.kvd.tmp-abc1234", false, false}, {"korve.kvd.tmp-ab_123", false, false},
        {"other.kvd.tmp-abc123", false, false}, {"korve.kvd.unreadable-17", false, false},
        {"xkorve.kvd.tmp-abc123", false, false}, {"korve.kvd.tmp-dir123", true, false},
    };
    for (const Entry &e : entries) {
        std::string path = dir.data() + "/" + e.name;
        if (e.folder)
            fs::create_directory(path);
        else
            korvetest::writeFile(path, "x");
    }
    // The same name one folder up is not the data folder's.
    korvetest::writeFile(dir.root() + "/korve/korve.kvd.tmp-abc123", "x");

    EXPECT_EQ(removeWriteLeftovers("../data/korve.kvd"), 2);
    for (const Entry &e : entries) EXPECT_EQ(fs::exists(dir.data() + "/" + e.name), !e.removed) << e.name;
    EXPECT_TRUE(fs::exists(dir.root() + "/korve/korve.kvd.tmp-abc123"));
    // Nothing is left to remove the second time, and a missing folder also counts as 0, not as an
    // error.
    EXPECT_EQ(removeWriteLeftovers("../data/korve.kvd"), 0);
    EXPECT_EQ(removeWriteLeftovers("../missing/korve.kvd"), 0);
}

TEST_F(UtilTest, FileWriteAndReadRoundTrip) {
    korvetest::MemoryBaseline mem;
    // The length 8 is needed because the content has a zero byte in the middle, where a plain C
    // string would end.
    const std::string content("bin\0ary\xff", 8);
    ASSERT_EQ(fileWrite("../data/f.bin", content.data(), content.size()), 0);
    size_t len = 0;
    char *buf = fileRead("../data/f.bin", &len);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(std::string(buf, len), content);
    // The buffer has one byte more than len reports, so text files can be used as C strings.
    EXPECT_EQ(buf[len], '\0');
    zfree(buf);
    // Replacing leaves exactly the new content and no temporary files behind.
    ASSERT_EQ(fileWrite("../data/f.bin", "xy", 2), 0);
    EXPECT_EQ(korvetest::readFile(dir.data() + "/f.bin"), "xy");
    EXPECT_EQ(regularFiles(dir.data()), 1);
    mem.expectBalanced();
}

TEST_F(UtilTest, FileWriteRefusals) {
    // Empty content is refused before a file appears, so fileWrite cannot be used to create or
    // clear one.
    EXPECT_EQ(fileWrite("../data/x", "", 0), -1);
    EXPECT_FALSE(fs::exists(dir.data() + "/x"));
    EXPECT_EQ(fileWrite(nullptr, "a", 1), -1);
    EXPECT_EQ(fileWrite("../data/x", nullptr, 1), -1);
    EXPECT_EQ(fileWrite("../missing/x", "a", 1), -1);
    EXPECT_NE(logText().find("Failed to open file ../missing/x for writing"), std::string::npos);
}

int regularFiles(const std::string &folder) {
    int files = 0;
    // Adds 1 for a regular file and 0 for anything else, without entering subfolders. A temporary
    // file left behind raises the count.
    for (auto &e : fs::directory_iterator(folder)) files += e.is_regular_file();
    return files;
}

TEST_F(UtilTest, FailedWriteKeepsPreviousFile) {
    ASSERT_EQ(fileWrite("../data/keep", "old", 3), 0);
    // A file-size limit makes the write fail midway, as a full disk would.
    struct rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write returns an error that fileWrite can handle.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = saved;
    // 16 bytes are far fewer than the 4096 to be written. The limit holds for the whole process,
    // so it is lifted again right after the call.
    tight.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    std::string big(4096, 'n');
    int rc = fileWrite("../data/keep", big.data(), big.size());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(rc, -1);
    // The old content can survive only if the new bytes went to another file first and never
    // replaced this one.
    EXPECT_EQ(korvetest::readFile(dir.data() + "/keep"), "old");
    EXPECT_EQ(regularFiles(dir.data()), 1) << "temporary file left behind";
}

TEST_F(UtilTest, FailedRenameRemovesTemporaryFile) {
    // The target is a non-empty folder, so the final rename cannot succeed.
    fs::create_directories(dir.data() + "/busy/inner");
    // Writing the temporary file works here; replacing the target is what fails, and the temporary
    // file must then be deleted.
    EXPECT_EQ(fileWrite("../data/busy", "x", 1), -1);
    EXPECT_EQ(regularFiles(dir.data()), 0);
    EXPECT_NE(logText().find("Failed to write to file ../data/busy"), std::string::npos);
}

TEST_F(UtilTest, FileReadFailures) {
    size_t len = 0;
    EXPECT_EQ(fileRead(nullptr, &len), nullptr);
    EXPECT_EQ(fileRead("x", nullptr), nullptr);
    EXPECT_EQ(fileRead("../data/none", &len), nullptr);
    EXPECT_NE(logText().find("Failed to get file info for ../data/none"), std::string::npos);
    // Getting the file info works for a folder, so this fails one step later than the missing file
    // and logs a different message.
    EXPECT_EQ(fileRead("../data", &len), nullptr);  // a folder cannot be read as a file
    EXPECT_NE(logText().find("Failed to read file ../data"), std::string::npos);
    // An empty file reads as an empty, terminated buffer.
    korvetest::writeFile(dir.data() + "/empty", "");
    char *buf = fileRead("../data/empty", &len);
    ASSERT_NE(buf, nullptr);
    // A null result means failure, so an empty file has to return a real buffer with length 0,
    // which the caller frees.
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(buf[0], '\0');
    zfree(buf);
}

TEST(Util, GetFilename) {
    // Both '/' and '\' separate folders, and the last of either kind decides: "a/b\c" gives "c". A
    // path ending in a separator has an empty name.
    struct Case { const char *path, *name; } cases[] = {
        {"dir/sub\\name.csv", "name.csv"}, {"name.csv", "name.csv"}, {"a\\b/c", "c"},
        {"a/b\\c", "c"},                    {"dir/", ""},             {"", ""},
    };
    for (const auto &c : cases) EXPECT_STREQ(get_filename(c.path), c.name) << c.path;
}

}  // namespace
