/*
 * Builds, replaces and encodes the immutable block behind a request context. Changes end in
 * assign(), which swaps in a new block, so the map and the encoded bytes of a block always belong
 * together.
 */
#include "zdr/chord/shared_request_context.hpp"

#include <algorithm>

namespace zdr::chord {

namespace {

// Low byte first: 0x0102 is stored as 02 01.
void put_context_u16(std::vector<std::uint8_t>& out, std::size_t v)
{
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

// string16: at most 65535 bytes are written, as the writer of every other
// short string does.
void put_context_string(std::vector<std::uint8_t>& out, std::string_view s)
{
    const std::size_t n = std::min<std::size_t>(s.size(), 0xFFFF);
    put_context_u16(out, n);
    out.insert(out.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
}

} // namespace

shared_request_context::shared_request_context(request_context map) { assign(std::move(map)); }

shared_request_context::shared_request_context(std::initializer_list<value_type> entries)
{
    assign(request_context{entries});
}

shared_request_context& shared_request_context::operator=(std::initializer_list<value_type> entries)
{
    assign(request_context{entries});
    return *this;
}

// Gives map() something to refer to when there is no block; the static lives until the program
// ends.
const request_context& shared_request_context::empty_map() noexcept
{
    static const request_context none;
    return none;
}

void shared_request_context::assign(request_context map)
{
    // An empty map is held as no block at all, so wire() gives no bytes for it.
    if (map.empty()) {
        block_.reset();
        return;
    }
    // A new block also brings an unused once_flag, so the changed entries get encoded afresh.
    auto b = std::make_shared<block>();
    b->map = std::move(map);
    block_ = std::move(b);
}

std::span<const std::uint8_t> shared_request_context::wire() const
{
    if (block_ == nullptr) return {};
    const block& b = *block_;
    // Concurrent first callers wait here until the bytes are complete; later calls only read them.
    // The returned span stays valid while some context holds the block.
    std::call_once(b.encoded, [&b] {
        // Two bytes of count, then two length fields per entry: the single entry "a" = "bc" takes
        // 2 + 4 + 1 + 2 = 9 bytes.
        std::size_t bytes = 2;
        for (const auto& [key, value] : b.map)
            bytes += 4 + std::min<std::size_t>(key.size(), 0xFFFF) + std::min<std::size_t>(value.size(), 0xFFFF);
        b.wire.reserve(bytes);
        // The count as the writer always wrote it: the map's size in 16 bits.
        put_context_u16(b.wire, b.map.size() & 0xFFFF);
        for (const auto& [key, value] : b.map) {
            put_context_string(b.wire, key);
            put_context_string(b.wire, value);
        }
    });
    return b.wire;
}

// A key already present keeps its value and its block. The key is copied to `name` because the
// insertion moves it away before the final lookup.
std::pair<shared_request_context::const_iterator, bool> shared_request_context::try_emplace(std::string key,
                                                                                            std::string value)
{
    if (const auto found = map().find(key); found != map().end()) return {found, false};
    request_context changed = map();
    const std::string name = key;
    changed.try_emplace(std::move(key), std::move(value));
    assign(std::move(changed));
    return {block_->map.find(name), true};
}

// Copies the whole map on each call, even when the block is not shared; many entries are cheaper
// built as one map first.
void shared_request_context::set(std::string key, std::string value)
{
    request_context changed = map();
    changed.insert_or_assign(std::move(key), std::move(value));
    assign(std::move(changed));
}

} // namespace zdr::chord
