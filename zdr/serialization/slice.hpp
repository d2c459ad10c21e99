// zdr::slice: a view of bytes (pointer, length) into storage it does not
// own, typically a reply's receive buffer. Whoever holds slices keeps that
// storage alive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zdr {

class slice {
public:
    constexpr slice() noexcept = default;
    constexpr slice(const std::uint8_t* data, std::size_t size) noexcept : data_{data}, size_{size} {}
    constexpr slice(std::span<const std::uint8_t> s) noexcept : data_{s.data()}, size_{s.size()} {}

    [[nodiscard]] constexpr const std::uint8_t* data() const noexcept { return data_; }
    [[nodiscard]] constexpr std::size_t size() const noexcept { return size_; }
    [[nodiscard]] constexpr bool empty() const noexcept { return size_ == 0; }
    [[nodiscard]] constexpr std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }
    [[nodiscard]] std::string_view as_string_view() const noexcept
    {
        return {reinterpret_cast<const char*>(data_), size_};
    }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace zdr
