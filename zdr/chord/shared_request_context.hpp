// A carrier request's context: string keys to string values, shared by
// every request that carries the same one.
//
// A batch attaches one context to each of its requests, and a batch of a
// hundred small entry reads spent most of its building time copying the
// map into each request (and again into the message that travels). Here
// the map is built once, held as an immutable block behind a shared
// pointer, and its wire form (u16 entry count, then per entry string16 key
// and string16 value, in the map's order; wire.hpp) is encoded once, when a
// request is first written with it, so that every request writes the same
// bytes it would have written from its own copy (a context decoded from the
// wire and never written again is never encoded).
//
// Copies share the block; a change (emplace, try_emplace, assignment) makes
// a block of the copy's own first, so a context attached to other requests
// is never changed through one of them. A null block is the empty context.
// One context may be read from many threads at once; a change needs the
// caller's exclusive hold of that one object, as for any value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

namespace zdr::chord {

// String keys to string values; a key read twice from the wire keeps its
// first value. At most 256 entries travel.
using request_context = boost::unordered_flat_map<std::string, std::string>;

class shared_request_context {
public:
    using value_type = request_context::value_type;
    using const_iterator = request_context::const_iterator;

    shared_request_context() noexcept = default;
    // The map's entries, encoded once (nothing is held for an empty map).
    shared_request_context(request_context map); // NOLINT(google-explicit-constructor)
    shared_request_context(std::initializer_list<value_type> entries);
    shared_request_context& operator=(std::initializer_list<value_type> entries);

    [[nodiscard]] bool empty() const noexcept { return block_ == nullptr || block_->map.empty(); }
    [[nodiscard]] std::size_t size() const noexcept { return block_ == nullptr ? 0 : block_->map.size(); }
    [[nodiscard]] const request_context& map() const noexcept { return block_ == nullptr ? empty_map() : block_->map; }
    // The entries as a map of one's own (a copy taken where one is wanted).
    operator const request_context&() const noexcept { return map(); } // NOLINT(google-explicit-constructor)
    [[nodiscard]] const_iterator begin() const noexcept { return map().begin(); }
    [[nodiscard]] const_iterator end() const noexcept { return map().end(); }
    [[nodiscard]] const_iterator find(std::string_view key) const { return map().find(std::string{key}); }
    [[nodiscard]] bool contains(std::string_view key) const { return find(key) != end(); }
    // The value of `key`; std::out_of_range when absent.
    [[nodiscard]] const std::string& at(std::string_view key) const { return map().at(std::string{key}); }

    // The entry count and entries as they travel after the context version;
    // empty for the empty context.
    [[nodiscard]] std::span<const std::uint8_t> wire() const;

    // Changes on this object's own block (made first when it is shared).
    std::pair<const_iterator, bool> try_emplace(std::string key, std::string value);
    std::pair<const_iterator, bool> emplace(std::string key, std::string value)
    {
        return try_emplace(std::move(key), std::move(value));
    }
    void clear() noexcept { block_.reset(); }
    // Sets the value of `key` (on this object's own block), as
    // `context[key] = value` does on a map; the value written is read back
    // through the context, never through the returned object.
    class entry_setter {
    public:
        entry_setter& operator=(std::string value)
        {
            owner_.set(std::move(key_), std::move(value));
            return *this;
        }

    private:
        friend class shared_request_context;
        entry_setter(shared_request_context& owner, std::string key) : owner_{owner}, key_{std::move(key)} {}
        shared_request_context& owner_;
        std::string key_;
    };
    [[nodiscard]] entry_setter operator[](std::string key) { return entry_setter{*this, std::move(key)}; }
    void set(std::string key, std::string value);

    // Whether two objects hold the same block (not merely equal entries).
    [[nodiscard]] bool shares_with(const shared_request_context& other) const noexcept
    {
        return block_ != nullptr && block_ == other.block_;
    }

    friend bool operator==(const shared_request_context& a, const shared_request_context& b)
    {
        return a.block_ == b.block_ || a.map() == b.map();
    }
    friend bool operator==(const shared_request_context& a, const request_context& b) { return a.map() == b; }

private:
    struct block {
        request_context map;
        // Encoded at the first wire() of any holder, on whichever thread.
        mutable std::once_flag encoded;
        mutable std::vector<std::uint8_t> wire;
    };

    static const request_context& empty_map() noexcept;
    void assign(request_context map);

    std::shared_ptr<const block> block_;
};

} // namespace zdr::chord
