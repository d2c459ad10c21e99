// The rows of the stage benchmarks' trades tables, as result columns of
// the client: times evenly over one day from 2016-03-12, symbol 'S0'..'S99'
// by a hash of the row number, price uniform in [100, 200) from one seeded
// generator, and on request size uniform in [0, 10) (drawn after each row's
// price) and an int64 key, a hash of the row number modulo 1,000,000. The
// stage benchmarks (kernels over rows in memory) build their data here so
// that every one of them measures the same rows.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "zdr/query_results/column/timestamped_column.hpp"

namespace zdr::bench {

inline constexpr std::int64_t anchor_day_start = 1457740800; // 2016-03-12T00:00:00Z

// The hash that spreads the symbols (and the key) over the rows.
[[nodiscard]] inline std::uint64_t anchor_mix(std::uint64_t x) noexcept
{
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// Microseconds into the day of row `i` of `rows`, and that instant.
[[nodiscard]] inline std::int64_t anchor_micros(std::int64_t i, std::int64_t rows) noexcept
{
    return i * 86'400'000'000 / rows;
}

[[nodiscard]] inline zdr::timespec anchor_time(std::int64_t us) noexcept
{
    return {anchor_day_start + us / 1'000'000, (us % 1'000'000) * 1000};
}

// 'S0'..'S99'; row i's symbol is [anchor_mix(i) % 100].
[[nodiscard]] inline std::vector<zdr::query::buffer_handle> anchor_symbols()
{
    std::vector<zdr::query::buffer_handle> names;
    for (int s = 0; s < 100; ++s) {
        const std::string name = "S" + std::to_string(s);
        names.push_back(zdr::query::make_buffer_from_bytes(name.data(), name.size()));
    }
    return names;
}

struct anchor_columns {
    bool size = false;
    bool key = false;
};

// The columns share one vector of times; size and key are null unless asked.
struct anchor_trades {
    std::shared_ptr<zdr::query::timestamped_column> price;
    std::shared_ptr<zdr::query::timestamped_column> size;
    std::shared_ptr<zdr::query::timestamped_column> symbol;
    std::shared_ptr<zdr::query::timestamped_column> key;
};

[[nodiscard]] inline anchor_trades make_anchor_trades(std::int64_t rows, anchor_columns extra = {})
{
    using namespace zdr::query;
    const auto n = static_cast<std::size_t>(rows);
    column_vector<zdr::timespec> times(n);
    for (std::int64_t i = 0; i < rows; ++i) times[static_cast<std::size_t>(i)] = anchor_time(anchor_micros(i, rows));
    const row_times shared{std::move(times)};
    const auto make = [&](result_type type) {
        auto c = make_timestamped_column(type);
        std::visit([&](auto& s) { s.timestamps = shared; }, c->values);
        return c;
    };
    const std::vector<buffer_handle> names = anchor_symbols();
    std::mt19937_64 rng{42};
    std::uniform_real_distribution<double> price(100.0, 200.0);
    std::uniform_real_distribution<double> size(0.0, 10.0);

    anchor_trades out;
    out.price = make(result_type::double_value);
    out.symbol = make(result_type::string);
    auto& p = std::get<double_values>(out.price->values).values;
    auto& s = std::get<buffer_values>(out.symbol->values).values;
    p.resize(n);
    s.reserve(n);
    decltype(&p) z = nullptr;
    if (extra.size) {
        out.size = make(result_type::double_value);
        z = &std::get<double_values>(out.size->values).values;
        z->resize(n);
    }
    for (std::size_t i = 0; i < n; ++i) {
        p[i] = price(rng);
        if (z != nullptr) (*z)[i] = size(rng);
        s.push_back(names[anchor_mix(i) % 100]);
    }
    if (extra.key) {
        out.key = make(result_type::int64);
        auto& k = std::get<int64_values>(out.key->values).values;
        k.resize(n);
        for (std::size_t i = 0; i < n; ++i) k[i] = static_cast<std::int64_t>(anchor_mix(i + 1) % 1'000'000);
    }
    return out;
}

} // namespace zdr::bench
