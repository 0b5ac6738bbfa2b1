// Helpers of the console client tests: protocol-2 values packed with
// msgpack-cxx, graph values as their extension types.
#pragma once

#include <msgpack.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace clitest {

using Packer = msgpack::packer<msgpack::sbuffer>;

// The bytes fill packs.
inline std::string body(const std::function<void(Packer &)> &fill) {
    msgpack::sbuffer b;
    Packer pk(b);
    fill(pk);
    return {b.data(), b.size()};
}

// An extension value whose payload is packed by fill.
inline void ext(Packer &pk, int8_t type, const std::function<void(Packer &)> &fill) {
    std::string payload = body(fill);
    pk.pack_ext(payload.size(), type).pack_ext_body(payload.data(), payload.size());
}

}  // namespace clitest
