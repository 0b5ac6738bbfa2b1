// Shared test fixtures.
#include "test_support.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace korvetest {

ScopedWorkDir::ScopedWorkDir() {
    std::string tmpl = (fs::temp_directory_path() / "korve-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so it needs the string's own writable
    // buffer.
    char *made = ::mkdtemp(tmpl.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    root_ = made;
    for (const char *sub : {"korve/bin", "korve/logs", "korve/data", "import"})
        fs::create_directories(fs::path(root_) / sub);
    // Remembered before the change below, so the destructor can go back.
    previous_ = fs::current_path().string();
    fs::current_path(bin());
}

ScopedWorkDir::~ScopedWorkDir() {
    std::error_code ec;
    // Leaves the folder before removing it. The error_code forms keep a failed clean-up from
    // throwing out of the destructor.
    fs::current_path(previous_, ec);
    fs::remove_all(root_, ec);
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // A failed ASSERT returns from this function only; the calling test goes on.
    ASSERT_TRUE(out.good()) << "cannot write " << path;
    out << content;
}

std::string caseName(const std::string &text, size_t index) {
    // Other characters collapse into single underscores, none at either end: "MATCH (n)" with
    // index 3 gives MATCH_n_3. The index keeps equal texts apart.
    std::string name;
    for (char c : text) {
        if (name.size() >= 40) break;
        if (std::isalnum(static_cast<unsigned char>(c)))
            name.push_back(c);
        else if (!name.empty() && name.back() != '_')
            name.push_back('_');
    }
    if (!name.empty() && name.back() == '_') name.pop_back();
    return (name.empty() ? std::string("blank") : name) + "_" + std::to_string(index);
}

std::string quoted(const std::string &text) {
    std::string out = "\"";
    // Unsigned, so bytes from 0x80 up are not taken for control characters and pass unchanged.
    for (unsigned char c : text) {
        if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else if (c == '"' || c == '\\') out += std::string("\\") + static_cast<char>(c);
        else if (c < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else out.push_back(static_cast<char>(c));
    }
    return out + "\"";
}

}  // namespace korvetest
