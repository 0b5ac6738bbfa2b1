// First run and installation: a fresh server's log, the Debian package's
// contents, and the packaged server started from a temporary root with its
// folders under the dir setting.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "server_harness.h"

namespace {

using namespace std::chrono_literals;
using korvee2e::InstallDir;
using korvee2e::readFile;
using korvee2e::runProgram;
using korvee2e::ServerProcess;
namespace fs = std::filesystem;

// The build folder whose programs the package holds.
std::string buildDir() {
    // The variable wins whenever it is set, even to an empty text.
    if (const char *dir = std::getenv("KORVE_BINARY_DIR")) return dir;
    // Otherwise the build folder is taken to be three levels above the working directory: /b/x/y/z
    // gives /b. weakly_canonical resolves the ".." parts and accepts a path whose end does not
    // exist.
    return fs::weakly_canonical(fs::current_path() / "../../..").string();
}

TEST(FirstStart, MissingDatabaseFileIsNewsNotAnError) {
    InstallDir dir;
    ServerProcess server;
    ASSERT_TRUE(server.start(dir, korvee2e::freePort())) << server.output();
    std::string log = dir.logText();
    // The brackets are escaped because a bare [INFO] would be a character class that matches one
    // letter.
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(\[INFO\] no database file yet: starting with an empty database)")))
        << log;
    // The whole log is searched, so an error about anything fails the test, not just one about the
    // database file.
    EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
    EXPECT_EQ(log.find("Failed to get file info"), std::string::npos) << log;
}

// Builds the .deb of this build into a temporary folder.
class Package : public ::testing::Test {
protected:
    InstallDir work;
    std::string deb;

    // Runs before each test of the fixture, so every test builds and unpacks a package of its own
    // under work.
    void SetUp() override {
        std::string out = work.root() + "/pkg";
        int status = 0;
        std::string output =
            runProgram({"cpack", "--config", buildDir() + "/CPackConfig.cmake", "-B", out}, "", &status, 300s);
        ASSERT_EQ(status, 0) << output;
        // The package is found by its extension, whatever its name. Were there several, the last
        // one visited would be used, in no fixed order.
        for (const auto &e : fs::directory_iterator(out))
            if (e.path().extension() == ".deb") deb = e.path().string();
        // cpack can succeed without having made a .deb, so its status alone is not enough.
        ASSERT_FALSE(deb.empty()) << output;
    }
    // Runs dpkg-deb with the given arguments and returns its output. A failure is recorded with
    // EXPECT, since ASSERT cannot be used in a function that returns a value; the caller therefore
    // goes on with whatever was printed.
    std::string dpkgDeb(const std::vector<std::string> &args) {
        std::vector<std::string> all = {"dpkg-deb"};
        all.insert(all.end(), args.begin(), args.end());
        int status = 0;
        std::string output = runProgram(all, "", &status);
        EXPECT_EQ(status, 0) << output;
        return output;
    }
};

// Looks at the package in three ways: its file listing, the unpacked service unit, and the control
// scripts, which -x leaves out and -e extracts.
TEST_F(Package, HoldsProgramsConsoleSettingsServiceAndScripts) {
    std::string contents = dpkgDeb({"--contents", deb});
    // The listing ends each line with the path, so the added newline demands the full name:
    // "console.js.map" would not pass for "console.js".
    for (const char *path : {"./usr/bin/korvedb-server", "./usr/bin/korvedb-cli", "./usr/share/korvedb/web/console.html",
                             "./usr/share/korvedb/web/console.js", "./usr/share/korvedb/korve.conf",
                             "./usr/lib/systemd/system/korvedb.service"})
        EXPECT_NE(contents.find(std::string(path) + "\n"), std::string::npos) << path << "\n" << contents;
    EXPECT_EQ(contents.find("package.json"), std::string::npos) << contents;

    std::string root = work.root() + "/root";
    dpkgDeb({"-x", deb, root});
    std::string unit = readFile(root + "/usr/lib/systemd/system/korvedb.service");
    for (const char *line : {"ExecStart=/usr/bin/korvedb-server\n", "WorkingDirectory=/etc/korvedb\n", "User=korvedb\n",
                             "ReadWritePaths=/var/lib/korvedb /var/log/korvedb\n", "WantedBy=multi-user.target\n"})
        EXPECT_NE(unit.find(line), std::string::npos) << line << unit;

    std::string control = work.root() + "/control";
    dpkgDeb({"-e", deb, control});
    std::string postinst = readFile(control + "/postinst");
    // The script is read and never run here: its steps would add a system user and enable a
    // service on the machine that runs the tests.
    for (const char *step : {"useradd --system", "/var/lib/korvedb/data", "ln -s /var/log/korvedb /var/lib/korvedb/logs",
                             "cp /usr/share/korvedb/korve.conf /etc/korvedb/korve.conf",
                             "systemctl enable korvedb.service"})
        EXPECT_NE(postinst.find(step), std::string::npos) << step;
    // An exact match, so extra permission bits fail as well as missing ones.
    EXPECT_TRUE(fs::status(control + "/postinst").permissions() == fs::perms(0755));
    int status = 0;
    // With -n the shell only parses the script and executes nothing.
    runProgram({"sh", "-n", control + "/postinst"}, "", &status);
    EXPECT_EQ(status, 0) << "postinst does not parse";
}

// Every shared library the packaged programs load comes from a package the
// .deb depends on, so that installing it on a bare machine brings them.
TEST_F(Package, DependsOnThePackagesOfEveryLibraryItsProgramsLoad) {
    std::string root = work.root() + "/root";
    dpkgDeb({"-x", deb, root});
    std::string depends = dpkgDeb({"--field", deb, "Depends"});
    std::set<std::string> named;
    std::istringstream list(depends);
    for (std::string item; std::getline(list, item, ',');) {
        // Trims the blanks around each entry, so "libc6, libssl3" gives "libc6" and "libssl3". An
        // entry with a version limit would be kept whole and would not equal the bare package name
        // looked up below.
        item.erase(0, item.find_first_not_of(" \n"));
        item.erase(item.find_last_not_of(" \n") + 1);
        named.insert(item);
    }
    for (const char *program : {"korvedb-server", "korvedb-cli"}) {
        SCOPED_TRACE(program);
        int status = 0;
        // ldd also lists the libraries that other libraries pull in, so indirect ones need a named
        // package too.
        std::string libs = runProgram({"ldd", root + "/usr/bin/" + program}, "", &status);
        ASSERT_EQ(status, 0) << libs;
        std::istringstream in(libs);
        for (std::string line; std::getline(in, line);) {
            // "\tlibssl.so.3 => /lib/x86_64-linux-gnu/libssl.so.3 (0x...)"
            size_t arrow = line.find("=> /");
            // The lines for the kernel's vdso and the dynamic loader carry no "=> /" and have no
            // path to look up here.
            if (arrow == std::string::npos) continue;
            // In the example the arrow is at 13, so the path starts at 16, on its slash, and runs
            // to the blank before the address.
            std::string path = line.substr(arrow + 3, line.find(' ', arrow + 3) - arrow - 3);
            // dpkg knows a file under the name its package gave it: with
            // merged /usr that may be the link's or the target's.
            std::string real = fs::canonical(path).string(), owner;
            // Tries the path as ldd printed it, then with links resolved, then without the leading
            // "/usr": "/usr/lib/a.so" becomes "/lib/a.so". The first name dpkg knows ends the
            // loop.
            for (const std::string &name : {path, real, real.rfind("/usr/", 0) == 0 ? real.substr(4) : real}) {
                owner = runProgram({"dpkg", "-S", name}, "", &status);
                if (status == 0) break;
            }
            // status is that of the last lookup, so it is nonzero only when none of the names was
            // known.
            ASSERT_EQ(status, 0) << path << ": " << owner;
            // Cutting at the first colon drops the architecture as well: "libssl3:amd64:
            // /usr/lib/..." gives "libssl3".
            std::string package = owner.substr(0, owner.find_first_of(":"));
            EXPECT_TRUE(named.count(package)) << path << " comes from " << package << ", not in: " << depends;
        }
    }
}

// The package's files unpacked into a root of their own, started the way
// the service starts them: in etc/korvedb with the shipped settings, whose
// dir points into that root.
TEST_F(Package, InstalledServerKeepsItsFilesUnderDirAndServesTheInstalledConsole) {
    std::string root = work.root() + "/root";
    dpkgDeb({"-x", deb, root});
    std::string etc = root + "/etc/korvedb", var = root + "/var/lib/korvedb";
    fs::create_directories(etc);
    std::string conf = readFile(root + "/usr/share/korvedb/korve.conf");
    // regex_replace leaves the text alone when nothing matches, and the server would then work in
    // the machine's real /var/lib/korvedb. This check stops the test before that.
    ASSERT_NE(conf.find("\ndir /var/lib/korvedb\n"), std::string::npos) << conf;
    conf = std::regex_replace(conf, std::regex("\ndir /var/lib/korvedb\n"), "\ndir " + var + "\n");
    int port = korvee2e::freePort();
    // The port in the settings must be the one handed to startProgram and the connections below.
    conf = std::regex_replace(conf, std::regex("\nport 8839\n"), "\nport " + std::to_string(port) + "\n");
    std::ofstream(etc + "/korve.conf") << conf;

    ServerProcess server;
    // No arguments are passed, so port and dir can only come from the korve.conf in the working
    // directory.
    ASSERT_TRUE(server.startProgram(root + "/usr/bin/korvedb-server", etc, work.root() + "/server.out", port, {}))
        << server.output();

    std::string page = korvee2e::httpExchange(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page;
    EXPECT_EQ(page.substr(page.find("\r\n\r\n") + 4), readFile(root + "/usr/share/korvedb/web/console.html"));

    // An ofstream creates no folders, so var/import has to exist by this point.
    std::ofstream(var + "/import/people.csv") << "name\nAnn\n";
    korvee2e::Connection c;
    ASSERT_TRUE(c.connect(port));
    EXPECT_EQ(c.request("CREATE (:Installed {v: 1})").status(), 1);
    // Imports are read from <dir>/import.
    EXPECT_EQ(c.request("LOAD CSV WITH HEADERS FROM 'people.csv' AS line CREATE (:Person {name: line.name})").status(),
              1);
    EXPECT_NE(c.request("MATCH (p:Person) RETURN p.name").body.find("Ann"), std::string::npos);
    c.request("SHUTDOWN");
    // The wait also makes sure the first process is gone before the second one takes the same port
    // and data folder. A requested shutdown ends with status 1.
    EXPECT_EQ(server.waitExit(), 1) << server.output();
    EXPECT_FALSE(fs::is_empty(var + "/data"));

    // Started again, it finds its data under dir.
    ServerProcess again;
    // Same program, settings and port as before; only the output file differs, so the two runs'
    // output stays apart.
    ASSERT_TRUE(again.startProgram(root + "/usr/bin/korvedb-server", etc, work.root() + "/again.out", port, {}))
        << again.output();
    korvee2e::Connection d;
    ASSERT_TRUE(d.connect(port));
    EXPECT_EQ(d.request("MATCH (n:Installed) RETURN n.v").header.size(), 10u);
    EXPECT_NE(d.request("MATCH (n:Installed) RETURN n").body.find("Installed"), std::string::npos);
    // Read after the second start, so the searches for "[ERROR]" and "skipped" are not limited to
    // the first run.
    std::string log = readFile(var + "/logs/korve.log");
    EXPECT_NE(log.find("no database file yet"), std::string::npos) << log;
    // The ".." stays in the expected text: the server names the folder relative to its program's
    // place in usr/bin, and the log is compared as plain text.
    EXPECT_NE(log.find("Browser console served from " + root + "/usr/bin/../share/korvedb/web"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
    EXPECT_EQ(log.find("skipped"), std::string::npos) << "the shipped settings hold a bad line:\n" << log;
    // Nothing lands beside the working directory.
    EXPECT_FALSE(fs::exists(root + "/etc/data"));
    EXPECT_FALSE(fs::exists(root + "/etc/logs"));
}

}  // namespace
