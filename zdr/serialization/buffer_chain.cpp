#include "zdr/serialization/buffer_chain.hpp"

#include <algorithm>
#include <utility>

namespace zdr {

std::shared_ptr<buffer> make_shared_buffer_plain() { return std::make_shared<buffer>(); }

buffer_chain::buffer_chain(buffer_chain&& other) noexcept
    : chunks_{std::move(other.chunks_)}, position_{std::exchange(other.position_, nullptr)}
{}

buffer_chain& buffer_chain::operator=(buffer_chain&& other) noexcept
{
    if (this != &other) {
        chunks_ = std::move(other.chunks_);
        position_ = std::exchange(other.position_, nullptr);
    }
    return *this;
}

std::size_t buffer_chain::remaining() const noexcept
{
    if (!chunks_ || chunks_->empty()) return 0;
    const buffer& last = *chunks_->back();
    if (last.data() == nullptr || position_ == nullptr) return 0;
    return static_cast<std::size_t>(last.end() - position_);
}

std::shared_ptr<buffer> buffer_chain::add_chunk(std::size_t length)
{
    if (!chunks_) chunks_ = std::make_unique<std::deque<std::shared_ptr<buffer>>>();
    auto chunk = make_shared_buffer();
    chunk->resize(length);
    chunks_->push_back(chunk);
    position_ = chunk->data();
    return chunk;
}

std::size_t buffer_chain::next_chunk_size(std::size_t n) const noexcept
{
    std::size_t candidate = smallest_chunk;
    if (chunks_) {
        for (auto it = chunks_->rbegin(); it != chunks_->rend(); ++it) {
            const buffer& c = **it;
            if (c.data() != nullptr && c.size() > largest_doubled_chunk) continue; // oversized: not a base
            if (c.data() != nullptr && c.size() >= smallest_chunk)
                candidate = std::min(c.size() * 2, largest_doubled_chunk);
            break;
        }
    }
    return std::max(candidate, n);
}

std::uint8_t* buffer_chain::reserve(std::size_t n)
{
    if (!chunks_ || chunks_->empty() || remaining() < n) add_chunk(next_chunk_size(n));
    std::uint8_t* p = position_;
    position_ += n;
    return p;
}

} // namespace zdr
