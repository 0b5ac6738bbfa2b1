// Shared test fixtures.
#include "test_support.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace korvetest {

ScopedWorkDir::ScopedWorkDir() {
    std::string tmpl = (fs::temp_directory_path() / "korve-XXXXXX").string();
    char *made = ::mkdtemp(tmpl.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    root_ = made;
    for (const char *sub : {"korve/bin", "korve/logs", "korve/data", "import"})
        fs::create_directories(fs::path(root_) / sub);
    previous_ = fs::current_path().string();
    fs::current_path(bin());
}

ScopedWorkDir::~ScopedWorkDir() {
    std::error_code ec;
    fs::current_path(previous_, ec);
    fs::remove_all(root_, ec);
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(out.good()) << "cannot write " << path;
    out << content;
}

}  // namespace korvetest
