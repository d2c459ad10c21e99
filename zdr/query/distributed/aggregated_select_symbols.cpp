#include "zdr/query/distributed/aggregated_select_symbols.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "zdr/aggregation/merge/packed_values.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/metadata/symbol_cache.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/query/distributed/aggregated_select_merge.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query::aggregated_select_detail {

namespace {

// The texts of the symbol codes one table's groups and states carry, per
// symbol table, asked of the cluster once per table.
class symbol_texts {
public:
    explicit symbol_texts(client::handle& h) : h_{h} {}

    void want(const std::string& table, std::int64_t code) { wanted_[table].insert(code); }
    // The codes wanted of one table, to add to group after group without
    // finding the table each time.
    [[nodiscard]] client::code_set& wanted(const std::string& table) { return wanted_[table]; }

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

// The elements of a packed record: (tag, payload bytes); the record was
// checked as it was read.
std::vector<std::pair<packed_tag, std::string_view>> packed_elements(const std::uint8_t* record)
{
    std::vector<std::pair<packed_tag, std::string_view>> out;
    if (record == nullptr) return out;
    std::uint32_t total = 0;
    std::memcpy(&total, record, 4);
    const std::uint8_t* at = record + 5;
    const std::uint8_t* end = record + total;
    packed_tag tag = packed_tag::none;
    const std::uint8_t* payload = nullptr;
    std::size_t size = 0;
    for (std::size_t i = 0; i < record[4] && next_packed_element(at, end, tag, payload, size); ++i)
        out.emplace_back(tag, std::string_view{reinterpret_cast<const char*>(payload), size});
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
        if (i < symbol_tables.size() && !symbol_tables[i].empty() && tag == packed_tag::int64) {
            const std::string_view text = texts.text(symbol_tables[i], code_of_bytes(bytes));
            body.push_back(static_cast<char>(packed_tag::bytes));
            put_u32(body, static_cast<std::uint32_t>(text.size()));
            body.append(text);
            continue;
        }
        body.push_back(static_cast<char>(tag));
        if (tag == packed_tag::bytes) put_u32(body, static_cast<std::uint32_t>(bytes.size()));
        body.append(bytes);
    }
    std::string out;
    put_u32(out, static_cast<std::uint32_t>(4 + body.size()));
    out += body;
    return out;
}

// The texts of one symbol table's codes among a table's int64 keys, each
// kept once for every aggregation of the table (so that equal texts are
// one pointer in every map), with the rank of each text among them (equal
// texts one rank).
class code_ranks {
public:
    struct code_text {
        std::int64_t code = 0;
        const std::uint8_t* begin = nullptr; // null: the empty text
        const std::uint8_t* end = nullptr;
        std::uint32_t rank = 0;
    };

    code_ranks(const client::code_set& wanted, const std::string& table, const symbol_texts& texts,
               std::deque<std::string>& storage)
    {
        codes_.reserve(wanted.size());
        for (const std::int64_t code : wanted) codes_.push_back({code, nullptr, nullptr, 0});
        std::sort(codes_.begin(), codes_.end(), [](const code_text& a, const code_text& b) { return a.code < b.code; });
        for (code_text& c : codes_) {
            const std::string_view text = texts.text(table, c.code);
            c.begin = keep_bytes(storage, std::string{text});
            c.end = c.begin != nullptr ? c.begin + text.size() : nullptr;
        }
        std::vector<std::uint32_t> by_text(codes_.size());
        for (std::uint32_t i = 0; i < by_text.size(); ++i) by_text[i] = i;
        const auto less = [&](std::uint32_t a, std::uint32_t b) {
            return group_key_less_string{}(key_of(codes_[a], {}), key_of(codes_[b], {}));
        };
        std::sort(by_text.begin(), by_text.end(), less);
        for (std::size_t i = 1; i < by_text.size(); ++i)
            codes_[by_text[i]].rank = codes_[by_text[i - 1]].rank + (less(by_text[i - 1], by_text[i]) ? 1 : 0);
    }

    [[nodiscard]] static string_group_key key_of(const code_text& c, const zdr::timespec& bucket) noexcept
    {
        return {bucket, c.begin, c.end};
    }

    // The entry of each key's code, walking a bucket's ascending codes from
    // `from` on; every code of the table's keys is among them.
    [[nodiscard]] std::size_t find(std::int64_t code, std::size_t from) const
    {
        if (from >= codes_.size() || codes_[from].code > code) from = 0;
        while (from < codes_.size() && codes_[from].code < code) ++from;
        if (from == codes_.size() || codes_[from].code != code) throw_internal_error("a key code without its text");
        return from;
    }
    [[nodiscard]] const code_text& operator[](std::size_t i) const noexcept { return codes_[i]; }

private:
    std::vector<code_text> codes_;
};

// The order of one bucket's groups by the rank of their codes' texts (of
// equal ranks the group given first, the others marked to drop), as the
// offsets of the groups in the run. Buckets mostly hold the same codes: the
// order found for one run is kept for the next while its codes are the same.
class run_order {
public:
    // The run's entries into code_ranks, in the run's (code) order.
    void order(const std::vector<std::uint32_t>& entries, const code_ranks& ranks)
    {
        if (entries == last_) return;
        last_ = entries;
        offsets_.resize(entries.size());
        for (std::uint32_t i = 0; i < offsets_.size(); ++i) offsets_[i] = i;
        std::sort(offsets_.begin(), offsets_.end(), [&](std::uint32_t a, std::uint32_t b) {
            const std::uint32_t ra = ranks[entries[a]].rank, rb = ranks[entries[b]].rank;
            return ra != rb ? ra < rb : a < b;
        });
        kept_.assign(offsets_.size(), 1);
        for (std::size_t i = 1; i < offsets_.size(); ++i)
            kept_[i] = ranks[entries[offsets_[i]]].rank != ranks[entries[offsets_[i - 1]]].rank ? 1 : 0;
    }
    [[nodiscard]] const std::vector<std::uint32_t>& offsets() const noexcept { return offsets_; }
    [[nodiscard]] bool kept(std::size_t i) const noexcept { return kept_[i] != 0; }

private:
    std::vector<std::uint32_t> last_;
    std::vector<std::uint32_t> offsets_;
    std::vector<std::uint8_t> kept_;
};

// A map keyed by symbol codes as the map of their texts, in its order: of
// two codes with one text (codes the cluster does not know are all the
// empty text) the group given first stays, as a map made of the groups in
// the code map's order keeps it. The groups are ordered by the rank of their
// codes' texts within each bucket, so that no two texts are compared once a
// group.
[[nodiscard]] string_group_map::storage texts_for_codes(int64_group_map& map, const code_ranks& ranks, run_order& runs)
{
    string_group_map::storage entries;
    entries.reserve(map.size());
    std::vector<std::uint32_t> run_entries;
    network::deadline_check deadline;
    auto& groups = map.groups();
    for (std::size_t run = 0; run < groups.size();) {
        const zdr::timespec bucket = groups[run].first.bucket;
        run_entries.clear();
        std::size_t end = run;
        for (std::size_t at = 0; end < groups.size() && groups[end].first.bucket == bucket; ++end) {
            deadline.step();
            at = ranks.find(groups[end].first.value, at);
            run_entries.push_back(static_cast<std::uint32_t>(at));
        }
        runs.order(run_entries, ranks);
        const std::vector<std::uint32_t>& offsets = runs.offsets();
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            if (!runs.kept(i)) continue;
            auto& entry = groups[run + offsets[i]];
            entries.emplace_back(code_ranks::key_of(ranks[run_entries[offsets[i]]], bucket), std::move(entry.second));
        }
        run = end;
    }
    return entries;
}

} // namespace

namespace {

// The codes a state over a symbol column holds (decode_state).
void want_state_codes(const aggregation::group_state& state, client::code_set& codes)
{
    namespace alt = aggregation::alt;
    if (const auto* p = state.template get_if<alt::int64_point>()) {
        codes.insert(p->value);
    } else if (const auto* r = state.template get_if<alt::adjacent_int64>()) {
        codes.insert(r->first);
        codes.insert(r->last);
    } else if (const auto* counts = state.template get_if<alt::counts_int64>()) {
        for (const auto& [code, count] : *counts) codes.insert(code);
    }
}

// The codes of every group key and state of the table's maps, wanted of
// their symbol tables.
void want_codes(aggregated_table_read& t, const std::vector<std::string>& key_tables, bool symbol_keys,
                symbol_texts& texts)
{
    // The aggregations of a table mostly have the same groups: the key
    // codes of a map with the keys of the one before are wanted already.
    const int64_group_map* previous = nullptr;
    const auto same_keys = [](const int64_group_map& a, const int64_group_map& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
                   return x.first.bucket == y.first.bucket && x.first.value == y.first.value;
               });
    };
    for (merged_aggregate& r : t.results) {
        client::code_set* state_codes = r.symbol_table.empty() ? nullptr : &texts.wanted(r.symbol_table);
        std::visit(
            [&](auto& map) {
                using Map = std::decay_t<decltype(map)>;
                if constexpr (std::is_same_v<Map, int64_group_map>) {
                    if (symbol_keys && (previous == nullptr || !same_keys(*previous, map))) {
                        client::code_set& codes = texts.wanted(key_tables[0]);
                        for (const auto& entry : map) codes.insert(entry.first.value);
                    }
                    previous = &map;
                } else if constexpr (std::is_same_v<Map, packed_group_map>) {
                    for (const auto& entry : map) {
                        const auto elements = packed_elements(entry.first.block);
                        for (std::size_t i = 0; i < elements.size() && i < key_tables.size(); ++i)
                            if (!key_tables[i].empty() && elements[i].first == packed_tag::int64)
                                texts.want(key_tables[i], code_of_bytes(elements[i].second));
                    }
                }
                if (state_codes != nullptr)
                    for (const auto& entry : map) want_state_codes(entry.second, *state_codes);
            },
            r.groups);
    }
}

// Every code of a state over a symbol column as its text: the chosen row,
// the first and last rows of the changes, and the keys of the value counts
// (two codes of one text, such as codes the cluster does not know, count
// as that one text). The tables of a statement each have their own symbol
// table, so that one code stands for different texts in different tables
// and one text for different codes: their states merge as texts.
void decode_state(aggregation::group_state& state, const std::string& table, const symbol_texts& texts)
{
    namespace alt = aggregation::alt;
    const auto text_of = [&](std::int64_t code) { return aggregation::make_shared_bytes(texts.text(table, code)); };
    if (const auto* p = state.template get_if<alt::int64_point>()) {
        aggregation::data_point<aggregation::shared_bytes> point{p->timestamp, text_of(p->value), p->count};
        state = aggregation::make_partial<alt::symbol_point>(std::move(point));
    } else if (const auto* r = state.template get_if<alt::adjacent_int64>()) {
        aggregation::adjacent_count_record<aggregation::shared_bytes> out;
        out.count = r->count;
        // A record without rows keeps no value (a null code) as no text.
        const auto end_of = [&](std::int64_t code) {
            return code == zdr::null_storage_value<std::int64_t>() ? aggregation::shared_bytes{} : text_of(code);
        };
        out.first = end_of(r->first);
        out.last = end_of(r->last);
        out.timestamp = r->timestamp;
        out.changes = r->changes;
        state = aggregation::make_partial<alt::adjacent_bytes>(std::move(out));
    } else if (const auto* counts = state.template get_if<alt::counts_int64>()) {
        aggregation::value_counts<aggregation::shared_bytes> out;
        out.reserve(counts->size());
        for (const auto& [code, count] : *counts) {
            auto [at, added] = out.try_emplace(text_of(code), count);
            if (!added)
                at->second = static_cast<std::int64_t>(static_cast<std::uint64_t>(at->second) +
                                                       static_cast<std::uint64_t>(count));
        }
        state = aggregation::make_partial<alt::counts_bytes>(std::move(out));
    }
}

void decode_states(merged_aggregate& r, const symbol_texts& texts)
{
    network::deadline_check deadline;
    std::visit(
        [&](auto& map) {
            for (auto& entry : map) {
                deadline.step();
                decode_state(entry.second, r.symbol_table, texts);
            }
        },
        r.groups);
}

// One aggregation's map decoded: the states over a symbol column, and with
// symbol keys the keys (int64 codes as texts in the texts' order, packed
// records with their symbol elements as texts, kept in the table's storage).
void decode_map(merged_aggregate& r, aggregated_table_read& t, const std::vector<std::string>& key_tables,
                bool symbol_keys, const symbol_texts& texts, const std::optional<code_ranks>& ranks, run_order& runs)
{
    if (!r.symbol_table.empty()) decode_states(r, texts);
    if (!symbol_keys) return;
    std::visit(
        [&](auto& map) {
            using Map = std::decay_t<decltype(map)>;
            if constexpr (std::is_same_v<Map, int64_group_map>) {
                r.groups = group_map_variant{std::in_place_type<string_group_map>, sorted_unique,
                                             texts_for_codes(map, *ranks, runs)};
            } else if constexpr (std::is_same_v<Map, packed_group_map>) {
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

} // namespace

zdr_error_t decode_symbols(client::handle& h, aggregated_table_read& t, const decode_jobs& run_jobs)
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
    want_codes(t, key_tables, symbol_keys, texts);
    if (const zdr_error_t e = texts.resolve(); is_failure(e)) return e;

    // One text and rank per code for all the table's maps: their keys then
    // share the texts' bytes, and the buckets' orders found in one map serve
    // the next.
    std::optional<code_ranks> ranks;
    const bool code_keys = std::any_of(t.results.begin(), t.results.end(), [](const merged_aggregate& r) {
        return std::holds_alternative<int64_group_map>(r.groups);
    });
    if (symbol_keys && code_keys) ranks.emplace(texts.wanted(key_tables[0]), key_tables[0], texts, t.key_storage);
    const auto decode_one = [&](merged_aggregate& r, run_order& runs) {
        decode_map(r, t, key_tables, symbol_keys, texts, ranks, runs);
    };
    // Each aggregation's map is decoded alone, as a job of its own, where
    // none keeps new bytes (packed keys do, into the table's one storage).
    const bool keeps_bytes =
        symbol_keys && std::any_of(t.results.begin(), t.results.end(), [](const merged_aggregate& r) {
            return std::holds_alternative<packed_group_map>(r.groups);
        });
    // A few groups decode sooner on this thread than jobs start elsewhere.
    std::size_t groups = 0;
    for (const merged_aggregate& r : t.results)
        groups += std::visit([](const auto& map) { return map.size(); }, r.groups);
    constexpr std::size_t jobs_from_groups = 16384;
    if (run_jobs && !keeps_bytes && t.results.size() > 1 && groups >= jobs_from_groups) {
        run_jobs(t.results.size(), [&](std::size_t a) {
            run_order runs;
            decode_one(t.results[a], runs);
        });
    } else {
        run_order runs;
        for (merged_aggregate& r : t.results) decode_one(r, runs);
    }
    // Symbol codes as keys make text keys.
    if (symbol_keys && t.group_kind == code_of(group_key_kind::integer)) t.group_kind = code_of(group_key_kind::text);
    return zdr_e_ok;
}

} // namespace zdr::query::aggregated_select_detail
