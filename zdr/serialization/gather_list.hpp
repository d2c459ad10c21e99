// Gather lists: the byte spans that make up a message being sent.
//
// A writer never joins a message into one buffer while encoding. Fixed-width
// fields and varints go into a scratch buffer that the caller sized in
// advance; strings, blobs and payloads that already lie in memory are
// referenced in place. The network layer sends the spans with one
// scatter-gather write.
//
// Merge rule of gather_append: an empty span is dropped; a span that begins
// exactly where the last one ends extends it; anything else is appended. So
// consecutive scratch writes become one span, and a by-reference span ends
// the run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include <boost/container/small_vector.hpp>

namespace zdr::serialization {

// A view of bytes; never owns them.
using byte_span = std::span<const std::uint8_t>;

// Growable list, for writers whose number of spans is not bounded.
using gather_list = std::vector<byte_span>;

// The frame builder's list: 16 spans in place (what one socket write takes),
// on the heap beyond that.
using frame_gather_list = boost::container::small_vector<byte_span, 16>;

// At most N spans in place, no heap. Appending a span past N throws
// std::bad_alloc, the same exception as a failed allocation: a request writer
// that produces more runs than its list holds is a sizing fault.
template <std::size_t N>
class fixed_gather_list {
public:
    using value_type = byte_span;

    [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] static constexpr std::size_t capacity() noexcept { return N; }
    [[nodiscard]] byte_span& back() noexcept { return spans_[size_ - 1]; }
    [[nodiscard]] const byte_span& back() const noexcept { return spans_[size_ - 1]; }
    [[nodiscard]] const byte_span& operator[](std::size_t i) const noexcept { return spans_[i]; }
    [[nodiscard]] const byte_span* data() const noexcept { return spans_.data(); }
    [[nodiscard]] const byte_span* begin() const noexcept { return spans_.data(); }
    [[nodiscard]] const byte_span* end() const noexcept { return spans_.data() + size_; }

    void push_back(byte_span s)
    {
        if (size_ == N) throw std::bad_alloc{};
        spans_[size_++] = s;
    }
    void clear() noexcept { size_ = 0; }

private:
    std::array<byte_span, N> spans_{};
    std::size_t size_ = 0;
};

template <typename List>
void gather_append(List& list, byte_span s)
{
    if (s.empty()) return;
    if (!list.empty()) {
        byte_span& last = list.back();
        if (last.data() + last.size() == s.data()) {
            last = byte_span{last.data(), last.size() + s.size()};
            return;
        }
    }
    list.push_back(s);
}

// Sum of the span lengths.
template <typename List>
[[nodiscard]] std::size_t gathered_size(const List& list) noexcept
{
    std::size_t total = 0;
    for (const byte_span& s : list) total += s.size();
    return total;
}

// Copies the spans one after the other to `out`, which has room for them.
template <typename List>
std::uint8_t* copy_spans(const List& list, std::uint8_t* out) noexcept
{
    for (const byte_span& s : list) {
        // An empty span may hold a null pointer, which memcpy must not get
        // even for zero bytes.
        if (s.empty()) continue;
        std::memcpy(out, s.data(), s.size());
        out += s.size();
    }
    return out;
}

} // namespace zdr::serialization
