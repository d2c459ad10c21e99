/*
 * Turns a map keyed by (bucket, code) into rows ordered by (bucket, text) without comparing texts
 * per group. The constructor gives each code a rank, so ordering a bucket's groups compares
 * integers. rows_in_text_order walks the map bucket by bucket, finds each code's entry in the
 * texts, and lets run_order sort the bucket and mark repeated texts. texts_for_codes builds a
 * text-keyed map from those rows, moving the states out.
 */
#include "zdr/aggregation/merge/group_maps_code_keys.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

#include "zdr/network/call_deadline.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

code_key_texts::code_key_texts(std::vector<code_text> codes) : codes_{std::move(codes)}
{
    // Ascending codes are what find's forward scan relies on; ranks are assigned after this sort
    // because by_text holds positions in codes_.
    std::sort(codes_.begin(), codes_.end(), [](const code_text& a, const code_text& b) { return a.code < b.code; });
    std::vector<std::uint32_t> by_text(codes_.size());
    for (std::uint32_t i = 0; i < by_text.size(); ++i) by_text[i] = i;
    // Both keys get the same empty bucket, so the texts alone decide.
    const auto less = [&](std::uint32_t a, std::uint32_t b) {
        return group_key_less_string{}(key_of(a, {}), key_of(b, {}));
    };
    std::sort(by_text.begin(), by_text.end(), less);
    // The rank rises where the text changes: codes 2 "a", 5 "b", 9 "a" get ranks 0, 1, 0.
    for (std::size_t i = 1; i < by_text.size(); ++i)
        codes_[by_text[i]].rank = codes_[by_text[i - 1]].rank + (less(by_text[i - 1], by_text[i]) ? 1 : 0);
}

std::size_t code_key_texts::find(std::int64_t code, std::size_t from) const
{
    // `from` is a hint: a start past the end or beyond the code restarts the scan at 0, so a wrong
    // hint costs time, not correctness.
    if (from >= codes_.size() || codes_[from].code > code) from = 0;
    while (from < codes_.size() && codes_[from].code < code) ++from;
    if (from == codes_.size() || codes_[from].code != code) throw_internal_error("a key code without its text");
    return from;
}

namespace {

// The order of one bucket's groups by the rank of their codes' texts (of
// equal ranks the group given first, the others marked to drop), as the
// offsets of the groups in the run. Buckets mostly hold the same codes: the
// order found for one run is kept for the next while its codes are the same.
class run_order {
public:
    // The run's entries into the texts, in the run's (code) order.
    void order(const std::vector<std::uint32_t>& entries, const code_key_texts& texts)
    {
        // The comparison covers the entries but not `texts`, so one run_order must serve a single
        // table of texts.
        if (entries == last_) return;
        last_ = entries;
        offsets_.resize(entries.size());
        for (std::uint32_t i = 0; i < offsets_.size(); ++i) offsets_[i] = i;
        std::sort(offsets_.begin(), offsets_.end(), [&](std::uint32_t a, std::uint32_t b) {
            const std::uint32_t ra = texts[entries[a]].rank, rb = texts[entries[b]].rank;
            return ra != rb ? ra < rb : a < b;
        });
        // Indexed by sorted position, not by offset in the run: ranks 1, 0, 1 give offsets 1, 0, 2
        // and kept 1, 1, 0.
        kept_.assign(offsets_.size(), 1);
        for (std::size_t i = 1; i < offsets_.size(); ++i)
            kept_[i] = texts[entries[offsets_[i]]].rank != texts[entries[offsets_[i - 1]]].rank ? 1 : 0;
    }
    [[nodiscard]] const std::vector<std::uint32_t>& offsets() const noexcept { return offsets_; }
    [[nodiscard]] bool kept(std::size_t i) const noexcept { return kept_[i] != 0; }

private:
    std::vector<std::uint32_t> last_;
    std::vector<std::uint32_t> offsets_;
    std::vector<std::uint8_t> kept_;
};

} // namespace

code_key_rows rows_in_text_order(const int64_group_map& map, const code_key_texts& texts)
{
    return rows_in_text_order(map, texts, 0, map.size());
}

// With buckets A A A B, `at` 1 moves to 3, while 3 stays.
std::size_t bucket_start(const int64_group_map& map, std::size_t at) noexcept
{
    const auto& groups = map.groups();
    if (at == 0 || at >= groups.size()) return std::min(at, groups.size());
    while (at < groups.size() && groups[at].first.bucket == groups[at - 1].first.bucket) ++at;
    return at;
}

// A range cut inside a bucket would drop repeated texts in each part separately and order the
// parts apart.
code_key_rows rows_in_text_order(const int64_group_map& map, const code_key_texts& texts, std::size_t begin,
                                 std::size_t end_of_range)
{
    code_key_rows rows;
    // Rows hold map positions as 32-bit numbers, so this check keeps the casts below from
    // truncating.
    if (map.size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error{"too many groups"};
    const std::size_t last = std::min(end_of_range, map.size());
    if (begin >= last) return rows;
    rows.entries.reserve(last - begin);
    rows.codes.reserve(last - begin);
    std::vector<std::uint32_t> run_entries;
    run_order runs;
    network::deadline_check deadline;
    const auto& groups = map.groups();
    for (std::size_t run = begin; run < last;) {
        const zdr::timespec bucket = groups[run].first.bucket;
        run_entries.clear();
        std::size_t end = run;
        // The search position restarts with each bucket and carries on within it, where codes
        // ascend.
        for (std::size_t at = 0; end < last && groups[end].first.bucket == bucket; ++end) {
            deadline.step();
            at = texts.find(groups[end].first.value, at);
            run_entries.push_back(static_cast<std::uint32_t>(at));
        }
        runs.order(run_entries, texts);
        const std::vector<std::uint32_t>& offsets = runs.offsets();
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            if (!runs.kept(i)) continue;
            rows.entries.push_back(static_cast<std::uint32_t>(run + offsets[i]));
            rows.codes.push_back(run_entries[offsets[i]]);
        }
        run = end;
    }
    return rows;
}

string_group_map texts_for_codes(int64_group_map& map, const code_key_texts& texts)
{
    const code_key_rows rows = rows_in_text_order(map, texts);
    string_group_map::storage entries;
    group_map_memory::reserve(entries, rows.entries.size());
    auto& groups = map.groups();
    for (std::size_t row = 0; row < rows.entries.size(); ++row) {
        auto& entry = groups[rows.entries[row]];
        entries.emplace_back(texts.key_of(rows.codes[row], entry.first.bucket), std::move(entry.second));
    }
    // Sorting again is unnecessary: buckets ascend, and within one the kept ranks strictly ascend.
    return string_group_map{sorted_unique, std::move(entries)};
}

} // namespace zdr::query
