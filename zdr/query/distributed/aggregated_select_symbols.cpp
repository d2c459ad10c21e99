#include "zdr/query/distributed/aggregated_select_symbols.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "zdr/client/handle.hpp"
#include "zdr/client/metadata/symbol_cache.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/query/distributed/aggregated_select_merge.hpp"

namespace zdr::query::aggregated_select_detail {

namespace {

// The texts of the symbol codes one table's groups and states carry, per
// symbol table, asked of the cluster once per table.
class symbol_texts {
public:
    explicit symbol_texts(client::handle& h) : h_{h} {}

    void want(const std::string& table, std::int64_t code) { wanted_[table].insert(code); }

    [[nodiscard]] zdr_error_t resolve()
    {
        for (auto& [table, codes] : wanted_) {
            auto& sh = handles_.emplace(table, client::symbol_table_handle_init(h_, table)).first->second;
            if (const zdr_error_t e = client::symbol_cache_resolve_codes(sh, codes); is_failure(e)) return e;
        }
        return zdr_e_ok;
    }

    // The code's text; empty for a code the cluster does not know (a null).
    [[nodiscard]] std::string_view text(const std::string& table, std::int64_t code) const
    {
        const auto found = handles_.find(table);
        if (found == handles_.end()) return {};
        return found->second.find_symbol(code).value_or(std::string_view{});
    }

private:
    client::handle& h_;
    std::map<std::string, client::code_set> wanted_;
    std::map<std::string, client::symbol_table_handle> handles_;
};

void put_u32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// The elements of a packed record: (tag, payload bytes).
std::vector<std::pair<std::uint8_t, std::string_view>> packed_elements(const std::uint8_t* record)
{
    std::vector<std::pair<std::uint8_t, std::string_view>> out;
    if (record == nullptr) return out;
    std::uint32_t total = 0;
    std::memcpy(&total, record, 4);
    const std::uint8_t* at = record + 5;
    const std::uint8_t* end = record + total;
    for (std::size_t i = 0; i < record[4] && at < end; ++i) {
        const std::uint8_t tag = *at++;
        std::size_t width = tag == 1 ? 32 : tag == 2 || tag == 3 ? 8 : tag == 5 ? 16 : 0;
        if (tag == 4) {
            std::uint32_t n = 0;
            std::memcpy(&n, at, 4);
            at += 4;
            width = n;
        }
        out.emplace_back(tag, std::string_view{reinterpret_cast<const char*>(at), width});
        at += width;
    }
    return out;
}

[[nodiscard]] std::int64_t code_of_bytes(std::string_view bytes)
{
    std::int64_t v = 0;
    std::memcpy(&v, bytes.data(), 8);
    return v;
}

// The record with every symbol element (int64 codes at the positions of
// `symbol_tables` that name a table) written as its text.
std::string decode_packed(const std::uint8_t* record, const std::vector<std::string>& symbol_tables,
                          const symbol_texts& texts)
{
    const auto elements = packed_elements(record);
    std::string body;
    body.push_back(static_cast<char>(elements.size()));
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const auto& [tag, bytes] = elements[i];
        if (i < symbol_tables.size() && !symbol_tables[i].empty() && tag == 2) {
            const std::string_view text = texts.text(symbol_tables[i], code_of_bytes(bytes));
            body.push_back(4);
            put_u32(body, static_cast<std::uint32_t>(text.size()));
            body.append(text);
            continue;
        }
        body.push_back(static_cast<char>(tag));
        if (tag == 4) put_u32(body, static_cast<std::uint32_t>(bytes.size()));
        body.append(bytes);
    }
    std::string out;
    put_u32(out, static_cast<std::uint32_t>(4 + body.size()));
    out += body;
    return out;
}

// A map keyed by symbol codes as the map of their texts, in its order: of
// two codes with one text (codes the cluster does not know are all the
// empty text) the group given first stays, as a map made of the groups in
// the code map's order keeps it. Each code's text is kept once, and the
// groups are ordered by the rank of their codes' texts within each bucket,
// so that no two texts are compared once a group.
[[nodiscard]] string_group_map::storage texts_for_codes(int64_group_map& map, const std::string& table,
                                                        const symbol_texts& texts, std::deque<std::string>& storage)
{
    struct code_text {
        std::int64_t code = 0;
        string_group_key key{}; // the text, at no bucket
        std::uint32_t rank = 0;
    };
    std::vector<code_text> codes;
    for (const auto& entry : map) codes.push_back({entry.first.value, {}, 0});
    std::sort(codes.begin(), codes.end(), [](const code_text& a, const code_text& b) { return a.code < b.code; });
    codes.erase(std::unique(codes.begin(), codes.end(),
                            [](const code_text& a, const code_text& b) { return a.code == b.code; }),
                codes.end());
    for (code_text& c : codes) {
        const std::string_view text = texts.text(table, c.code);
        const std::uint8_t* begin = keep_bytes(storage, std::string{text});
        c.key = string_group_key{zdr::timespec{}, begin, begin ? begin + text.size() : nullptr};
    }
    // The rank of each code's text among the texts, equal texts one rank.
    std::vector<std::size_t> by_text(codes.size());
    for (std::size_t i = 0; i < by_text.size(); ++i) by_text[i] = i;
    const group_key_less_string less;
    std::sort(by_text.begin(), by_text.end(),
              [&](std::size_t a, std::size_t b) { return less(codes[a].key, codes[b].key); });
    for (std::size_t i = 1; i < by_text.size(); ++i) {
        const bool after = less(codes[by_text[i - 1]].key, codes[by_text[i]].key);
        codes[by_text[i]].rank = codes[by_text[i - 1]].rank + (after ? 1 : 0);
    }
    const auto code_at = [&](std::int64_t code) -> const code_text& {
        return *std::lower_bound(codes.begin(), codes.end(), code,
                                 [](const code_text& c, std::int64_t v) { return c.code < v; });
    };
    // (bucket, rank, place): the order of (key, place), of which the map
    // keeps the first of each key.
    struct place {
        zdr::timespec bucket{};
        std::uint32_t rank = 0;
        std::size_t at = 0;
    };
    std::vector<place> order;
    order.reserve(map.size());
    std::size_t at = 0;
    for (const auto& entry : map) order.push_back({entry.first.bucket, code_at(entry.first.value).rank, at++});
    // The code map ascends by bucket: each bucket's run is ordered alone.
    const auto by_rank = [](const place& a, const place& b) {
        return a.rank != b.rank ? a.rank < b.rank : a.at < b.at;
    };
    for (auto run = order.begin(); run != order.end();) {
        auto end = run;
        while (end != order.end() && end->bucket == run->bucket) ++end;
        std::sort(run, end, by_rank);
        run = end;
    }
    string_group_map::storage entries;
    entries.reserve(order.size());
    network::deadline_check deadline;
    for (std::size_t i = 0; i < order.size(); ++i) {
        deadline.step();
        if (i > 0 && order[i].bucket == order[i - 1].bucket && order[i].rank == order[i - 1].rank) continue;
        auto& entry = *(map.begin() + static_cast<std::ptrdiff_t>(order[i].at));
        const string_group_key& text = code_at(entry.first.value).key;
        entries.emplace_back(string_group_key{entry.first.bucket, text.begin, text.end}, std::move(entry.second));
    }
    return entries;
}

} // namespace

zdr_error_t decode_symbols(client::handle& h, aggregated_table_read& t)
{
    std::vector<std::string> key_tables;
    bool symbol_keys = false;
    for (const grouping_column& k : t.keys) {
        const bool symbol = k.type == static_cast<std::int8_t>(kernel::column_type::symbol);
        key_tables.push_back(symbol ? k.symbol_table : std::string{});
        symbol_keys = symbol_keys || symbol;
    }
    bool symbol_states = false;
    for (const merged_aggregate& r : t.results) symbol_states = symbol_states || !r.symbol_table.empty();
    if (!symbol_keys && !symbol_states) return zdr_e_ok;

    symbol_texts texts{h};
    for (merged_aggregate& r : t.results) {
        std::visit(
            [&](auto& map) {
                for (auto& [key, state] : map) {
                    using K = std::decay_t<decltype(key)>;
                    if constexpr (std::is_same_v<K, int64_group_key>) {
                        if (symbol_keys) texts.want(key_tables[0], key.value);
                    } else if constexpr (std::is_same_v<K, packed_group_key_ref>) {
                        const auto elements = packed_elements(key.block);
                        for (std::size_t i = 0; i < elements.size() && i < key_tables.size(); ++i)
                            if (!key_tables[i].empty() && elements[i].first == 2)
                                texts.want(key_tables[i], code_of_bytes(elements[i].second));
                    }
                    if (!r.symbol_table.empty())
                        if (const auto* p = state.template get_if<aggregation::alt::int64_point>())
                            texts.want(r.symbol_table, p->value);
                }
            },
            r.groups);
    }
    if (const zdr_error_t e = texts.resolve(); is_failure(e)) return e;

    for (merged_aggregate& r : t.results) {
        std::visit(
            [&](auto& map) {
                using Map = std::decay_t<decltype(map)>;
                if (!r.symbol_table.empty())
                    for (auto& [key, state] : map)
                        if (const auto* p = state.template get_if<aggregation::alt::int64_point>()) {
                            const std::string_view text = texts.text(r.symbol_table, p->value);
                            aggregation::data_point<aggregation::shared_bytes> point{
                                p->timestamp, aggregation::make_shared_bytes(text), p->count};
                            state = aggregation::make_partial<aggregation::alt::symbol_point>(std::move(point));
                        }
                if constexpr (std::is_same_v<Map, int64_group_map>) {
                    if (!symbol_keys) return;
                    r.groups = group_map_variant{std::in_place_type<string_group_map>,
                                                 texts_for_codes(map, key_tables[0], texts, t.key_storage)};
                } else if constexpr (std::is_same_v<Map, packed_group_map>) {
                    if (!symbol_keys) return;
                    std::vector<packed_group_map::value_type> entries;
                    entries.reserve(map.size());
                    for (auto& [key, state] : map)
                        entries.emplace_back(
                            packed_group_key_ref{
                                key.bucket, key.block
                                                ? keep_bytes(t.key_storage, decode_packed(key.block, key_tables, texts))
                                                : nullptr},
                            std::move(state));
                    r.groups = group_map_variant{std::in_place_type<packed_group_map>, std::move(entries)};
                }
            },
            r.groups);
    }
    if (symbol_keys && t.group_kind == 3) t.group_kind = 1;
    return zdr_e_ok;
}

} // namespace zdr::query::aggregated_select_detail
