// Helpers of the console client tests: a result payload builder, an
// in-memory output stream and a connected loopback socket pair.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "server/anet.h"

namespace clitest {

// Builds a result payload field by field, in wire order.
class Payload {
public:
    Payload &byte(int b) {
        bytes_.push_back(static_cast<char>(b));
        return *this;
    }
    Payload &u32(uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) byte(static_cast<int>((v >> shift) & 0xFF));
        return *this;
    }
    // A length-prefixed string.
    Payload &str(const std::string &s) {
        u32(static_cast<uint32_t>(s.size()));
        bytes_ += s;
        return *this;
    }
    // A count and that many strings.
    Payload &strings(std::initializer_list<std::string> list) {
        u32(static_cast<uint32_t>(list.size()));
        for (const auto &s : list) str(s);
        return *this;
    }
    Payload &raw(const std::string &s) {
        bytes_ += s;
        return *this;
    }
    // Start tag and the label, type and key tables.
    Payload &begin(std::initializer_list<std::string> labels, std::initializer_list<std::string> types,
                   std::initializer_list<std::string> keys) {
        byte(1);
        strings(labels);
        strings(types);
        return strings(keys);
    }
    const std::string &bytes() const { return bytes_; }
    size_t size() const { return bytes_.size(); }

private:
    std::string bytes_;
};

// The smallest complete payload: no names, no elements, no rows.
inline std::string emptyResult() {
    return Payload().begin({}, {}, {}).byte(6).u32(0).byte(7).u32(0).byte(20).u32(0).byte(3).bytes();
}

// One row holding node 5, labelled Person, with name "Ann"; it renders as
// " ID:5 LABELS:Person PROPS:{name:\"Ann\"}".
inline std::string onePersonPayload() {
    return Payload().begin({"Person"}, {}, {"name"})
        .byte(6).u32(1).u32(5).u32(1).u32(0).u32(1).u32(0).u32(1).str("Ann")
        .byte(7).u32(0)
        .byte(20).u32(1).byte(19).u32(1).byte(8).u32(5)
        .byte(3).bytes();
}

// A FILE that collects what is written to it.
class MemoryOut {
public:
    MemoryOut() : file_(open_memstream(&buf_, &size_)) {}
    ~MemoryOut() {
        fclose(file_);
        free(buf_);
    }
    MemoryOut(const MemoryOut &) = delete;
    MemoryOut &operator=(const MemoryOut &) = delete;
    FILE *file() { return file_; }
    std::string text() {
        fflush(file_);
        return std::string(buf_, size_);
    }

private:
    char *buf_ = nullptr;
    size_t size_ = 0;
    FILE *file_;
};

// The loopback port that a listening socket is bound to.
inline int boundPort(int listener) {
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    getsockname(listener, reinterpret_cast<sockaddr *>(&sa), &len);
    return ntohs(sa.sin_port);
}

// A client socket connected to an accepted server socket over loopback.
struct LoopbackPair {
    int client = -1, server = -1;
    LoopbackPair() {
        int listener = anetTcpServer(nullptr, 0, "127.0.0.1");
        if (listener < 0) return;
        client = anetTcpConnect(nullptr, "127.0.0.1", boundPort(listener));
        server = anetAccept(nullptr, listener, nullptr, 0, nullptr);
        close(listener);
    }
    ~LoopbackPair() {
        closeServer();
        if (client >= 0) close(client);
    }
    LoopbackPair(const LoopbackPair &) = delete;
    LoopbackPair &operator=(const LoopbackPair &) = delete;
    bool send(const std::string &bytes) const {
        return anetWrite(server, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    void closeServer() {
        if (server >= 0) close(server);
        server = -1;
    }
};

}  // namespace clitest
