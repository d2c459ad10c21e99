#include "zdr/query_results/column/large_memory_pages.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

namespace zdr::query {

namespace {

// The next word of `line` from `at` (spaces and tabs between words), moving
// `at` past it; empty at the end of the line.
std::string_view next_word(std::string_view line, std::size_t& at) noexcept
{
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    return line.substr(start, at - start);
}

// a + b, held at the largest value instead of wrapping.
std::size_t add_held(std::size_t a, std::size_t b) noexcept
{
    return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

} // namespace

std::optional<std::size_t> free_huge_bytes(std::string_view buddyinfo, std::size_t page_bytes, unsigned huge_order)
{
    std::optional<std::size_t> total;
    while (!buddyinfo.empty()) {
        const std::size_t end = std::min(buddyinfo.find('\n'), buddyinfo.size());
        const std::string_view line = buddyinfo.substr(0, end);
        buddyinfo.remove_prefix(std::min(end + 1, buddyinfo.size()));
        // "Node 0, zone   Normal  <count of order 0> <order 1> ..."
        std::size_t at = 0;
        std::string_view word;
        while (!(word = next_word(line, at)).empty() && word != "zone") {}
        if (word.empty()) continue;
        const std::string_view zone = next_word(line, at);
        if (zone.empty()) continue;
        std::size_t bytes = 0;
        bool counted = false;
        for (unsigned order = 0; !(word = next_word(line, at)).empty(); ++order) {
            std::uint64_t count = 0;
            const auto [rest, error] = std::from_chars(word.data(), word.data() + word.size(), count);
            if (error != std::errc{} || rest != word.data() + word.size()) {
                counted = false;
                break;
            }
            counted = true;
            // Blocks past the width of size_t hold no memory a process sees.
            if (order < huge_order || order >= 64 || page_bytes > std::numeric_limits<std::size_t>::max() >> order)
                continue;
            const std::size_t block = page_bytes << order;
            const std::size_t most = std::numeric_limits<std::size_t>::max() / block;
            bytes = add_held(bytes, count > most ? std::numeric_limits<std::size_t>::max() : count * block);
        }
        if (!counted) continue;
        // The lowest zone serves only allocations that need its addresses.
        if (zone != "DMA")
            total = add_held(total.value_or(0), bytes);
        else if (!total)
            total = 0;
    }
    return total;
}

std::size_t huge_page_budget::grant(std::size_t asked, std::optional<std::size_t> free_bytes, clock::time_point now)
{
    if (!free_bytes) return asked;
    std::lock_guard guard{lock_};
    while (!recent_.empty() && now - recent_.front().at > window) {
        recent_bytes_ -= recent_.front().bytes;
        recent_.pop_front();
    }
    const std::size_t usable = *free_bytes > kept_free ? *free_bytes - kept_free : 0;
    const std::size_t left = usable > recent_bytes_ ? usable - recent_bytes_ : 0;
    const std::size_t granted = std::min(asked, left) / huge_bytes_ * huge_bytes_;
    if (granted != 0) {
        recent_.push_back({now, granted});
        recent_bytes_ += granted;
    }
    return granted;
}

namespace {

// The whole lines of /proc/buddyinfo (a line per zone and memory node) that
// fit `text`; empty when it cannot be read.
std::string_view read_buddyinfo(char (&text)[8192]) noexcept
{
    const int fd = ::open("/proc/buddyinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::size_t size = 0;
    while (size < sizeof text) {
        const ssize_t n = ::read(fd, text + size, sizeof text - size);
        if (n <= 0) break;
        size += static_cast<std::size_t>(n);
    }
    (void)::close(fd);
    std::string_view lines{text, size};
    if (size == sizeof text) lines = lines.substr(0, lines.rfind('\n') + 1); // npos + 1: nothing
    return lines;
}

} // namespace

std::size_t huge_bytes_for_fresh_mapping(std::size_t asked, std::size_t huge_bytes)
{
    static huge_page_budget* const budget = new huge_page_budget{huge_bytes};
    static const std::size_t page_bytes = [] {
        const long page = ::sysconf(_SC_PAGESIZE);
        return page > 0 ? static_cast<std::size_t>(page) : std::size_t{4096};
    }();
    unsigned order = 0;
    while ((page_bytes << order) < huge_bytes && order < 32) ++order;
    char text[8192];
    const std::string_view buddyinfo = read_buddyinfo(text);
    return budget->grant(asked, free_huge_bytes(buddyinfo, page_bytes, order), huge_page_budget::clock::now());
}

} // namespace zdr::query
