// Shared pieces of the writer tests: a writer over its own ring, messages
// put into the ring as the stream would, and the rows the fake C API saw.
#pragma once

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "apps/crypto_feed/message_ring.hpp"
#include "apps/crypto_feed/zdr_writer.hpp"
#include "tests/apps/crypto_feed/fake_zdr_api.hpp"
#include "tests/apps/crypto_feed/log_capture.hpp"

namespace zdr::test {

inline void put(finance::coinbase::message_ring& ring, std::string_view text)
{
    auto* b = new finance::coinbase::message_buffer;
    auto space = b->prepare(text.size());
    std::memcpy(space.data(), text.data(), text.size());
    b->commit(text.size());
    while (!ring.push(b)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

template <typename Predicate>
bool eventually(Predicate p, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!p()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Rows pushed to one table so far, over all pushes.
inline std::size_t pushed_rows(const std::string& table)
{
    std::size_t n = 0;
    for (const auto& p : fake_api::instance().pushes())
        if (p.name == table) n += p.rows();
    return n;
}

// Bitwise equal, or both NaN.
inline bool same_double(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace zdr::test
