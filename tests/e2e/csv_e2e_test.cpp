// CSV imports and the built-in procedures through a running server: files in
// the installation's import folder, requests over a socket and through the
// console client.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "result_text.h"
#include "server_harness.h"
#include "test_support.h"

namespace {

using namespace korvee2e;
using korvetest::writeFile;

// Each test gets its own installation, a server started on a free port and one open connection; it
// then writes CSV files into the import folder while the server runs and loads them by statement.
// Outcomes are read from reply statuses and counters, and from follow-up queries that show what
// was really stored.
class CsvE2E : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the bodies may use conn_ without
    // checking it.
    void SetUp() override {
        port_ = freePort();
        ASSERT_TRUE(server_.start(dir_, port_)) << server_.output();
        ASSERT_TRUE(conn_.connect(port_));
    }
    // Members are destroyed in reverse order, so the connection and the server go before the
    // installation they use.
    InstallDir dir_;
    ServerProcess server_;
    Connection conn_;
    int port_ = 0;
};

TEST_F(CsvE2E, NodesRelationshipsAndRowImportsFromTheImportFolder) {
    writeFile(dir_.import() + "/Person_list.csv", "name|age\nAnn|30\nBob|41\nCid|25\n");
    // The last row names a person that Person_list.csv lacks; it must add neither a relationship
    // nor a node.
    writeFile(dir_.import() + "/rel_KNOWS_x.csv", "Person.name|Person.name|since\nAnn|Bob|2019\nBob|Cid|2021\nAnn|Nobody|2000\n");
    std::filesystem::create_directories(dir_.import() + "/cities");
    // This form is comma separated, unlike the two above. CRLF line ends and a quoted comma check
    // that "Porto, PT" stays one field.
    writeFile(dir_.import() + "/cities/list.csv", "city,country\r\nOslo,NO\r\n\"Porto, PT\",PT\r\n");

    Reply r = conn_.request("LOAD CSV FROM 'Person_list.csv' NODES");
    ASSERT_EQ(r.kind, '*');
    EXPECT_EQ(r.header, (std::vector<long long>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));  // imports leave the counters alone

    r = conn_.request("LOAD CSV FROM 'rel_KNOWS_x.csv' RELATIONSHIPS");
    EXPECT_EQ(r.status(), 1);

    r = conn_.request("LOAD CSV WITH HEADERS FROM 'cities/list.csv' AS line CREATE (:City {name: line.city})");
    ASSERT_EQ(r.status(), 1);
    EXPECT_EQ(r.header[3], 2);  // one node per data line

    r = conn_.request("MATCH (a:Person)-[k:KNOWS]->(b:Person) RETURN a.name, k.since, b.name ORDER BY a.name");
    ASSERT_EQ(r.status(), 1);
    // The years come back quoted because imported values are stored as strings.
    EXPECT_EQ(rowsText(r), (std::vector<std::string>{"\"Ann\"|\"2019\"|\"Bob\"", "\"Bob\"|\"2021\"|\"Cid\""}));

    r = conn_.request("MATCH (c:City) RETURN c.name");
    EXPECT_EQ(rowsText(r), (std::vector<std::string>{"\"Oslo\"", "\"Porto, PT\""}));

    r = conn_.request("CALL db.labels()");
    ASSERT_EQ(r.status(), 1);
    EXPECT_EQ(r.header[2], 2);
    EXPECT_EQ(rowsText(r), (std::vector<std::string>{"\"Person\"", "\"City\""}));
    EXPECT_EQ(rowsText(conn_.request("CALL db.types()")), (std::vector<std::string>{"\"KNOWS\""}));
    // Three Person nodes plus two City nodes; the relationship import created none for Nobody.
    EXPECT_EQ(rowsText(conn_.request("CALL db.nodeCount()")), (std::vector<std::string>{"5"}));
    // Three data rows, less the one without a matching end node.
    EXPECT_EQ(rowsText(conn_.request("CALL db.linkCount()")), (std::vector<std::string>{"2"}));
    EXPECT_EQ(conn_.request("CALL db.other()").status(), 27);
}

TEST_F(CsvE2E, ImportsAreConfinedToTheImportFolder) {
    writeFile(dir_.root() + "/secret.csv", "name\nleaked\n");
    writeFile(dir_.import() + "/plain.csv", "name\nok\n");
    // The link's target exists, so its refusal cannot be put down to a missing file.
    ASSERT_EQ(symlink((dir_.root() + "/secret.csv").c_str(), (dir_.import() + "/link.csv").c_str()), 0);
    for (const std::string &name : {dir_.root() + "/secret.csv", std::string("../secret.csv"),
                                    std::string("cities/../../secret.csv"), std::string("link.csv"),
                                    std::string("missing.csv")}) {
        Reply r = conn_.request("LOAD CSV WITH HEADERS FROM '" + name + "' AS row CREATE (:Leak {name: row.name})");
        EXPECT_EQ(r.status(), 28) << name;
    }
    EXPECT_EQ(conn_.request("LOAD CSV FROM 'people.csv' NODES").status(), 28);  // missing file
    // The same statement now finds its file, so the status moves from 28 to 30: without an
    // underscore, people.csv yields no label, whereas Person_list.csv gives Person.
    writeFile(dir_.import() + "/people.csv", "name\nx\n");
    EXPECT_EQ(conn_.request("LOAD CSV FROM 'people.csv' NODES").status(), 30);  // no label in the name
    Reply r = conn_.request("MATCH (n:Leak) RETURN n");
    ASSERT_EQ(r.status(), 1);
    // No refused import left a node behind.
    EXPECT_EQ(r.header[2], 0);
    // The same kind of statement works on a plain file, so the refusals above come from the paths.
    r = conn_.request("LOAD CSV WITH HEADERS FROM 'plain.csv' AS row CREATE (:Ok {name: row.name})");
    ASSERT_EQ(r.status(), 1);
    EXPECT_EQ(r.header[3], 1);
}

TEST_F(CsvE2E, ConsoleClientShowsImportedRows) {
    writeFile(dir_.import() + "/Tool_set.csv", "name|kind\nhammer|hand\n");
    int status = -1;
    std::string out = runCli({"-p", std::to_string(port_), "--protocol", "1"},
                             "LOAD CSV FROM 'Tool_set.csv' NODES\nMATCH (t:Tool) RETURN t.name, t.kind\nCALL db.labels()\n",
                             &status);
    EXPECT_NE(out.find("\"hammer\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"hand\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"Tool\""), std::string::npos) << out;
    EXPECT_EQ(out.find("CSV_FILE_ERR"), std::string::npos) << out;
}

}  // namespace
