#include "zdr/util/random_hex.hpp"

#include <stdexcept>
#include <vector>

#include <sodium.h>

namespace zdr::query {

std::string random_hex_text(std::size_t length)
{
    // sodium_init is idempotent and thread-safe; the random source may be
    // used from any thread only after it ran once.
    static const int sodium_ready = sodium_init();
    if (sodium_ready < 0) throw std::runtime_error("the cryptographic random source is unavailable");
    const std::size_t bytes = (length + 1) / 2;
    std::vector<unsigned char> random(bytes);
    if (bytes != 0) randombytes_buf(random.data(), bytes);
    std::string hex(bytes * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), random.data(), bytes);
    hex.resize(length);
    return hex;
}

} // namespace zdr::query
