// EXPLAIN and PROFILE as clients meet them: on protocol 1 the plan is an
// information reply and PROFILE's figures follow its result as one; on
// protocol 2 they are the summary's info and profile; a profiled write
// reaches the slave as any write does.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "result_text.h"
#include "server_harness.h"
#include "test_support.h"

namespace {

using namespace korvee2e;
using namespace std::chrono_literals;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The lines of a profile with each "  time=T ms" left out, once T is seen
// to be a number.
std::vector<std::string> withoutTimes(const std::string &profile) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < profile.size()) {
        size_t end = profile.find('\n', at);
        std::string line = profile.substr(at, end - at);
        at = end == std::string::npos ? profile.size() : end + 1;
        size_t time = line.rfind("  time=");
        EXPECT_NE(time, std::string::npos) << line;
        if (time == std::string::npos) continue;
        EXPECT_TRUE(line.size() > time + 10 && line.compare(line.size() - 3, 3, " ms") == 0) << line;
        lines.push_back(line.substr(0, time));
    }
    return lines;
}

class ExplainE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.start(dir_, port_, {"log-level", "3"}));
        ASSERT_TRUE(conn_.connect(port_));
        Reply made = conn_.request("CREATE (:P {k: 1})-[:R]->(:P {k: 2}), (:P {k: 3})");
        ASSERT_EQ(made.status(), 1) << made.text;
    }
    InstallDir dir_;
    int port_ = freePort();
    ServerProcess server_;
    Connection conn_;
};

const char *const kQuery = "MATCH (a:P)-[:R]->(b) RETURN a.k + b.k AS s";
const std::vector<std::string> kProfile = {"Project a.k + b.k AS s  rows=1", "  Expand (a:P)-[:R]->(b)  rows=1",
                                           "    NodeByLabelScan (a:P)  rows=3"};

TEST_F(ExplainE2E, ProtocolOneAnswersThePlanAndTheProfileAsInformation) {
    Reply plan = conn_.request(std::string("EXPLAIN ") + kQuery);
    ASSERT_EQ(plan.kind, '#');
    EXPECT_EQ(plan.text, "Project a.k + b.k AS s\n  Expand (a:P)-[:R]->(b)\n    NodeByLabelScan (a:P)\n");
    // A text the executor runs keeps its plan.
    Reply old = conn_.request("EXPLAIN MATCH (n:P) RETURN n");
    ASSERT_EQ(old.kind, '#');
    EXPECT_EQ(old.text, "Slots: n node\nProject n\n  NodeByLabelScan (n:P)\n");

    // PROFILE: the result reply as without it, then the profile.
    Reply result = conn_.request(std::string("PROFILE ") + kQuery);
    ASSERT_EQ(result.kind, '*') << result.text;
    EXPECT_EQ(result.status(), 1);
    EXPECT_EQ(rowsText(result), std::vector<std::string>{"3"});
    Reply profile = conn_.readReply();
    ASSERT_EQ(profile.kind, '#');
    EXPECT_EQ(withoutTimes(profile.text), kProfile);

    // A refused PROFILE is its failure alone: the next reply answers the next request.
    Reply refused = conn_.request("PROFILE MATCH (n:P) RETURN n.k");
    ASSERT_EQ(refused.kind, '*');
    EXPECT_EQ(refused.status(), 16);
    Reply next = conn_.request("MATCH (n:P) RETURN count(n) AS c");
    EXPECT_EQ(rowsText(next), std::vector<std::string>{"3"});
}

TEST_F(ExplainE2E, ProtocolTwoCarriesTheProfileInTheSummary) {
    int status = -1;
    std::string table = runCli({"-p", std::to_string(port_), "--format", "table", "-e", std::string("PROFILE ") + kQuery},
                               "", &status);
    EXPECT_EQ(status, 0) << table;
    for (const std::string &line : kProfile) EXPECT_TRUE(has(table, line + "  time=")) << table;
    EXPECT_TRUE(has(table, "| 3 |")) << table;
    // EXPLAIN runs nothing: the write it explains does not happen.
    std::string explained = runCli({"-p", std::to_string(port_), "-e", "EXPLAIN UNWIND [1, 2] AS x CREATE (:W {x: x})"},
                                   "", &status);
    EXPECT_EQ(explained, "Create (:W {x: x})\n  Unwind [1, 2] AS x\n") << explained;
    std::string count = runCli({"-p", std::to_string(port_), "-e", "MATCH (n:W) RETURN count(n) AS c"}, "", &status);
    EXPECT_EQ(count, "c\n0\n");
}

// The console client on protocol 1 reads the profile after a PROFILE that
// ran, so the next statement gets its own reply.
TEST_F(ExplainE2E, TheConsoleClientOnProtocolOneShowsTheProfileAndStaysInStep) {
    int status = -1;
    std::string out = runCli({"-p", std::to_string(port_), "--protocol", "1"},
                             std::string("PROFILE ") + kQuery + "\nPROFILE MATCH (n) RETURN n\nMATCH (n:P) RETURN n.k\n",
                             &status);
    EXPECT_EQ(status, 0) << out;
    size_t profiled = out.find("INFO:\nProject a.k + b.k AS s  rows=1  time=");
    size_t refused = out.find("status:NOT_SUPPORT");
    size_t next = out.find("status:OK,cursor:0,result:3,");
    EXPECT_NE(profiled, std::string::npos) << out;
    EXPECT_LT(profiled, refused) << out;
    EXPECT_LT(refused, next) << out;
    EXPECT_NE(next, std::string::npos) << out;
}

TEST(ExplainE2EReplication, AProfiledWriteReachesTheSlave) {
    InstallDir masterDir, slaveDir;
    int masterPort = freePort(), slavePort = freePort();
    ServerProcess master, slave;
    ASSERT_TRUE(master.start(masterDir, masterPort, {"log-level", "3"}));
    ASSERT_TRUE(slave.start(slaveDir, slavePort,
                            {"log-level", "3", "slave-of-host", "127.0.0.1", "slave-of-port", std::to_string(masterPort)}));
    Connection m, s;
    ASSERT_TRUE(m.connect(masterPort));
    ASSERT_TRUE(s.connect(slavePort));
    // The slave refuses a profiled write as any write.
    Reply refused = s.request("PROFILE UNWIND [1] AS x CREATE (:N {x: x})");
    EXPECT_EQ(refused.kind, '$') << refused.text;
    Reply w = m.request("PROFILE UNWIND [1, 2] AS x CREATE (:N {x: x})");
    ASSERT_EQ(w.status(), 1) << w.text;
    EXPECT_EQ(w.header[3], 2);  // nodes created
    ASSERT_EQ(m.readReply().kind, '#');
    bool arrived = false;
    for (int i = 0; i < 200 && !arrived; i++) {
        arrived = rowsText(s.request("MATCH (n:N) RETURN count(n) AS c")) == std::vector<std::string>{"2"};
        if (!arrived) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(arrived);
}

}  // namespace
