#include "zdr/query/distributed/aggregated_select.hpp"

#include <algorithm>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include <boost/system/system_error.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <fmt/format.h>

#include "zdr/aggregation/merge/merge_state.hpp"
#include "zdr/client/bodies/wire_name.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/metadata/table_info.hpp"
#include "zdr/client/metadata/table_metadata.hpp"
#include "zdr/client/push/fan_out.hpp"
#include "zdr/client/routing/reply_loop.hpp"
#include "zdr/client/tables/every_node_requests.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/query/ast/time_ranges.hpp"
#include "zdr/query/common/background_release.hpp"
#include "zdr/query/distributed/aggregated_select_merge.hpp"
#include "zdr/query/distributed/aggregated_select_symbols.hpp"
#include "zdr/query/distributed/condition_requests.hpp"
#include "zdr/query/distributed/monotone_condition.hpp"
#include "zdr/query/distributed/node_refusal.hpp"
#include "zdr/query/distributed/partial_aggregates.hpp"
#include "zdr/query/distributed/statement_ring.hpp"
#include "zdr/query/distributed/table_columns_block.hpp"
#include "zdr/query/distributed/table_read.hpp"

namespace zdr::query {

namespace {

namespace ser = serialization;
using namespace aggregated_select_detail;

constexpr const char* timestamp_name = "$timestamp";

[[nodiscard]] std::string kind_text(zdr::aggregation_type kind)
{
    const std::string_view name = zdr::aggregation_type_name(kind);
    return name.empty() ? fmt::format("aggregation {}", static_cast<unsigned>(kind)) : std::string{name};
}

// What is sent for one table and what its replies are checked against.
struct prepared_table {
    std::string name; // without its zero byte
    table_columns columns;
    std::vector<select_output> outputs;
    std::vector<client::pair_entry> grouping;
    std::vector<client::pair_entry> restricted;
    client::column_description_field restriction_column{255, 0, std::nullopt};
    std::vector<time::time_range> ranges;
    conditional_expression where{true};
    // What the nodes drop their groups by (true: nothing).
    conditional_expression group_condition{true};
    std::uint8_t kind = 0;
    // Its replies are read flat (aggregated_select_merge.hpp).
    bool flat = false;
};

// The statement's own listing when the read carries it, else the table's
// node is asked.
[[nodiscard]] zdr_error_t describe_table(client::handle& h, const aggregated_table_read& t, prepared_table& p,
                                         std::vector<std::string>& messages)
{
    if (t.described != nullptr) {
        p.columns = *t.described;
        return zdr_e_ok;
    }
    if (const zdr_error_t code = describe_table_columns(h, p.name, p.columns); is_failure(code)) {
        messages.push_back(fmt::format("Could not read the columns of table '{}'.", p.name));
        return code;
    }
    return zdr_e_ok;
}

[[nodiscard]] const kernel::column_info* find_column(const prepared_table& p, const std::string& name)
{
    const auto found = p.columns.columns.find(name);
    return found == p.columns.columns.end() ? nullptr : &found->second;
}

[[nodiscard]] zdr_error_t missing_column(std::vector<std::string>& messages, const std::string& column,
                                         const std::string& table, const char* clause)
{
    messages.push_back(fmt::format("Got unknown column '{}' in the {} clause.", column, clause));
    (void)table;
    return zdr_e_column_not_found;
}

// HAVING as this table's nodes evaluate it over their groups, where they
// hold whole groups and it names only what they compute; else true.
// Only with GROUP BY columns: without them the client makes the groups the
// nodes did not answer (the one group of an ungrouped statement, the empty
// buckets of a time grouping) as groups without rows, which HAVING would
// then judge by no value instead of their own. Symbol columns are left
// out too, as keys and under aggregations: a node holds their codes, which
// neither order nor match as the texts do that the client tests.
[[nodiscard]] zdr_error_t prepare_group_condition(client::handle& h, const aggregated_read& read,
                                                  const aggregated_table_read& t, prepared_table& p, bool groups_split)
{
    const auto* constant = std::get_if<bool>(&read.having.storage());
    if ((constant != nullptr && *constant) || t.grouping.empty()) return zdr_e_ok;
    const auto is_symbol = [](const kernel::column_info& column) {
        return column.type == static_cast<std::int8_t>(kernel::column_type::symbol);
    };
    std::vector<std::string> names;
    names.reserve(p.columns.columns.size());
    for (const auto& [name, column] : p.columns.columns)
        if (!is_symbol(column)) names.push_back(name);
    std::vector<std::string> keys;
    keys.reserve(t.grouping.size());
    for (const std::string& key : t.grouping) {
        const kernel::column_info* column = find_column(p, key);
        if (column == nullptr || !is_symbol(*column)) keys.push_back(key);
    }
    std::optional<conditional_expression> pushed = group_condition_for_table(read.having, p.name, names, keys);
    if (!pushed) return zdr_e_ok;
    p.group_condition = apply_monotone_condition(groups_split, *pushed);
    return resolve_symbol_literals(h, p.name, p.columns, p.group_condition);
}

// RESTRICT TO: the column it restricts by and the columns it keeps, by
// their declared index.
[[nodiscard]] zdr_error_t prepare_restriction(const aggregated_read& read, prepared_table& p,
                                              std::vector<std::string>& messages)
{
    if (read.restriction.type == kernel::restriction_type::none) return zdr_e_ok;
    const std::string& column = read.restriction.column.column_name;
    const kernel::column_info* c = find_column(p, column);
    if (c == nullptr) return missing_column(messages, column, p.name, "RESTRICT TO");
    p.restriction_column.type = static_cast<std::uint8_t>(c->type);
    p.restriction_column.field = c->index;
    if (c->symbol_table) p.restriction_column.symbol_table = std::string_view{*c->symbol_table};
    for (const identifier& r : read.restriction.restricted_columns) {
        if (!r.column_name.empty() && r.column_name.front() == '$') continue;
        const kernel::column_info* rc = find_column(p, r.column_name);
        if (rc == nullptr) return missing_column(messages, r.column_name, p.name, "RESTRICT TO");
        const bool seen = std::any_of(p.restricted.begin(), p.restricted.end(),
                                      [&](const client::pair_entry& e) { return e.value == rc->index; });
        if (!seen) p.restricted.push_back({rc->index, r.column_name});
    }
    std::sort(p.restricted.begin(), p.restricted.end(),
              [](const client::pair_entry& a, const client::pair_entry& b) { return a.value < b.value; });
    return zdr_e_ok;
}

// Each aggregation the nodes compute for the table: the output asked of
// them and the merged result it fills.
[[nodiscard]] zdr_error_t prepare_outputs(aggregated_table_read& t, prepared_table& p,
                                          std::vector<std::string>& messages)
{
    t.results.clear();
    t.results.reserve(t.aggregations.size());
    p.outputs.reserve(t.aggregations.size());
    for (const aggregated_column_key& key : t.aggregations) {
        if (!kernel_code_of(key.aggregation)) {
            messages.push_back(
                fmt::format("The nodes cannot compute {}({}).", kind_text(key.aggregation), key.column.column_name));
            return zdr_e_not_implemented;
        }
        merged_aggregate result;
        result.key = key;
        select_output o;
        o.aggregation.type = key.aggregation;
        o.aggregation.column = identifier{key.column.column_name};
        o.first = p.outputs.size();
        if (key.column.column_name == timestamp_name) {
            result.column_type = static_cast<std::int8_t>(kernel::column_type::timestamp);
            o.column.type = static_cast<std::uint8_t>(kernel::column_type::timestamp);
        } else {
            // A column another table of the statement has: nothing to ask of
            // this one (analysis refuses a column no table has).
            const kernel::column_info* c = find_column(p, key.column.column_name);
            if (c == nullptr) continue;
            result.column_type = static_cast<std::int8_t>(c->type);
            if (c->symbol_table) result.symbol_table = *c->symbol_table;
            o.column.type = static_cast<std::uint8_t>(c->type);
            o.column.field = c->index;
        }
        p.outputs.push_back(o);
        t.results.push_back(std::move(result));
    }
    // The symbol tables are viewed by the outputs: set once the result list
    // no longer moves.
    for (std::size_t i = 0; i < t.results.size(); ++i)
        if (!t.results[i].symbol_table.empty()) p.outputs[i].column.symbol_table = t.results[i].symbol_table;
    return zdr_e_ok;
}

// The GROUP BY columns by their declared index, and the kind of key they make.
[[nodiscard]] zdr_error_t prepare_grouping(const aggregated_read& read, aggregated_table_read& t, prepared_table& p,
                                           std::vector<std::string>& messages)
{
    t.keys.clear();
    for (const std::string& name : t.grouping) {
        const kernel::column_info* c = find_column(p, name);
        if (c == nullptr) return missing_column(messages, name, p.name, "GROUP BY");
        t.keys.push_back({name, static_cast<std::int8_t>(c->type), c->index, c->symbol_table.value_or("")});
    }
    for (const grouping_column& k : t.keys) p.grouping.push_back({k.index, k.name});
    p.kind = group_kind_of(t.keys);
    p.flat = reads_flat(p.kind, !zdr::time::is_zero(read.bucket));
    t.group_kind = p.kind;
    return zdr_e_ok;
}

[[nodiscard]] zdr_error_t prepare_table(client::handle& h, const aggregated_read& read, aggregated_table_read& t,
                                        prepared_table& p, std::vector<std::string>& messages, bool groups_split)
{
    p.name = std::string{client::without_terminator(t.table.name)};
    if (const zdr_error_t e = describe_table(h, t, p, messages); is_failure(e)) return e;

    if (const zdr_error_t e = prepare_outputs(t, p, messages); e != zdr_e_ok) return e;
    if (const zdr_error_t e = prepare_grouping(read, t, p, messages); e != zdr_e_ok) return e;

    if (const zdr_error_t e = prepare_restriction(read, p, messages); is_failure(e)) return e;

    if (t.ranges.empty())
        p.ranges.push_back({default_time_range.begin, default_time_range.end});
    else
        p.ranges = t.ranges;
    // The condition as every read sends it: comparisons of $timestamp with
    // times narrow the ranges, texts compared with symbol columns go as
    // their codes.
    p.where = push_down_time_ranges(p.ranges, t.where);
    if (const zdr_error_t e = resolve_symbol_literals(h, p.name, p.columns, p.where); is_failure(e)) return e;
    return prepare_group_condition(h, read, t, p, groups_split);
}

struct select_state {
    client::node_trace* trace = nullptr;
    const std::vector<prepared_table>* prepared = nullptr;
    const aggregated_read* read = nullptr;
    boost::unordered_flat_map<std::uint64_t, std::size_t> targets; // client id -> table
    std::mutex lock;
    std::vector<std::vector<node_reply>> pending; // per table, in arrival order
    // Per table read flat: its replies' groups, merged as they arrive (the
    // pending replies keep their point counts and key bytes alone).
    std::vector<std::optional<flat_reply_merge>> flat;
    std::string refusal;      // the first refused reply's text
    std::string node_failure; // the first failed reply's text
};

// What the user reads of a node's refusal: the table, what it was asked
// and the node's own error; the statement fails with the node's code.
[[nodiscard]] std::string node_failure_text(const std::string& name, const aggregated_table_read& table,
                                            const client::reply_error& ec)
{
    std::string asked;
    for (const aggregated_column_key& key : table.aggregations)
        asked += fmt::format("{}{}({})", asked.empty() ? "" : ", ", kind_text(key.aggregation), key.column.column_name);
    return node_refusal_text(name, asked, ec);
}

struct select_steps {
    using state_type = select_state;
    struct target_type {
        select_state* state = nullptr;
        std::size_t table = 0;
    };
    using decoded = node_reply;

    static std::optional<ser::error_code> failed(state_type& s, const chord::chord_carrier_reply& reply)
    {
        std::optional<ser::error_code> ends = client::pass_over_missing_entries(reply);
        if (!ends) return ends;
        // Kept for the messages: the code alone would read as a generic
        // "not available" to the user.
        if (const auto table = s.targets.find(reply.index); table != s.targets.end()) {
            std::string text =
                node_failure_text((*s.prepared)[table->second].name, s.read->tables[table->second], *ends);
            const std::lock_guard guard{s.lock};
            if (s.node_failure.empty()) s.node_failure = std::move(text);
        }
        return ends;
    }
    static std::expected<target_type, ser::error_code> target(state_type& s, const chord::chord_carrier_reply& reply)
    {
        const auto table = client::client_id_target(s.targets, reply, "reading aggregates", s.prepared->size());
        if (!table) return std::unexpected{table.error()};
        return target_type{&s, *table};
    }
    // The checks of one reply, made as it is read: every column asked of the
    // table has the group-map kind its GROUP BY columns give, so that every
    // node's groups merge key by key, and every state is one the kind's
    // kernel merges; a column nobody asked is passed over.
    class reply_checks final : public aggregate_map_checks {
    public:
        reply_checks(const prepared_table& p, const aggregated_table_read& table, std::string& refusal)
            : p_{p}, table_{table}, refusal_{refusal}
        {}
        verdict column(const aggregated_column_key& key, std::uint8_t kind) override
        {
            const auto asked =
                std::find_if(table_.results.begin(), table_.results.end(), [&](const merged_aggregate& r) {
                    return r.key.aggregation == key.aggregation && r.key.column.column_name == key.column.column_name;
                });
            if (asked == table_.results.end()) return verdict::drop;
            if (kind != p_.kind) {
                refusal_ = fmt::format("A node grouped {}({}) of table '{}' by keys of kind {} where kind {} was "
                                       "expected.",
                                       kind_text(key.aggregation), key.column.column_name, p_.name, kind, p_.kind);
                return verdict::refuse;
            }
            column_type_ = asked->column_type;
            passed_ = no_alternative;
            return verdict::keep;
        }
        bool state(const aggregated_column_key& key, const aggregation::partial_result& s) override
        {
            return accepted(key, check_reply_state(key.aggregation, s, column_type_));
        }
        bool flat_state(const aggregated_column_key& key, const aggregation::group_state& s) override
        {
            // A column's states are mostly of one alternative: once one of
            // them passed, a state of that alternative whose one field to
            // judge (its count) is not negative passes too.
            std::int64_t count = 0;
            if (s.index() == passed_ && count_of(s, count) && count >= 0) return true;
            if (!accepted(key, check_reply_state(key.aggregation, s, column_type_))) return false;
            if (count_of(s, count)) passed_ = s.index();
            return true;
        }
        std::size_t passes_on_count() const noexcept override { return passed_; }

    private:
        static constexpr std::size_t no_alternative = aggregation::partial_result_alternatives;
        // The count of the alternatives whose check is their count alone.
        [[nodiscard]] static bool count_of(const aggregation::group_state& s, std::int64_t& count) noexcept
        {
            namespace alt = aggregation::alt;
            switch (s.index()) {
            case alt::count: count = s.get_if<alt::count>()->count; return true;
            case alt::double_point: count = s.get_if<alt::double_point>()->count; return true;
            case alt::int64_point: count = s.get_if<alt::int64_point>()->count; return true;
            case alt::timestamp_point: count = s.get_if<alt::timestamp_point>()->count; return true;
            case alt::count_double: count = s.get_if<alt::count_double>()->count; return true;
            case alt::count_double_int64: count = s.get_if<alt::count_double_int64>()->count; return true;
            default: return false;
            }
        }

        // True for a state without fault; else the refusal's text is kept.
        bool accepted(const aggregated_column_key& key, std::string text)
        {
            if (text.empty()) return true;
            refusal_ = fmt::format("A node answered {}({}) of table '{}' with a bad state: {}.",
                                   kind_text(key.aggregation), key.column.column_name, p_.name, text);
            return false;
        }

        const prepared_table& p_;
        const aggregated_table_read& table_;
        std::string& refusal_;
        std::int8_t column_type_ = -1;
        // The alternative of a state of the column that passed in full.
        std::size_t passed_ = no_alternative;
    };

    static ser::error_code read(const target_type& t, ser::input_span& in, decoded& d)
    {
        reply_checks checks{(*t.state->prepared)[t.table], t.state->read->tables[t.table], d.refusal};
        const prepared_table& p = (*t.state->prepared)[t.table];
        // Flat states stay in the answer until the merge reads them there.
        const ser::error_code ec =
            p.flat ? read_counted_flat_aggregates(in, d.points, d.flat, *d.key_storage, checks, flat_states::in_place)
                   : read_counted_aggregate_maps(in, d.points, d.columns, *d.key_storage, checks);
        // A refused answer is told by check(), with its text.
        return d.refusal.empty() ? ec : ser::error_code{};
    }
    static ser::error_code check(const target_type& t, decoded& d)
    {
        if (d.refusal.empty()) return {};
        const std::lock_guard guard{t.state->lock};
        if (t.state->refusal.empty()) t.state->refusal = std::move(d.refusal);
        return ser::error::inconsistent_result;
    }
    // A flat reply is merged into its table at once, while its answer's
    // bytes are still held: the table's memory, not the replies', bounds
    // the read, and the merge of one reply runs while later ones are on
    // their way. The replies of several nodes merge at once (the table
    // takes the locks of its parts): the state's lock is taken for the list
    // of replies alone. The call's deadline ends it with the time-out.
    static ser::error_code merge(const target_type& t, decoded& d)
    {
        if (d.columns.empty() && d.flat.empty() && d.points == 0) return {};
        if (std::optional<flat_reply_merge>& flat = t.state->flat[t.table]) {
            try {
                flat->add(d);
            } catch (const api_exception& e) {
                if (e.code() != zdr_e_timeout) throw;
                return network::call_timeout_error();
            } catch (const boost::system::system_error& e) {
                return e.code();
            }
        }
        const std::lock_guard guard{t.state->lock};
        t.state->pending[t.table].push_back(std::move(d));
        return {};
    }
};

} // namespace

namespace {

// Symbol codes among a table's keys or states: decoded to texts in its maps.
[[nodiscard]] bool holds_symbols(const aggregated_table_read& t) noexcept
{
    const auto symbol = static_cast<std::int8_t>(kernel::column_type::symbol);
    return std::any_of(t.keys.begin(), t.keys.end(), [&](const grouping_column& k) { return k.type == symbol; }) ||
           std::any_of(t.results.begin(), t.results.end(),
                       [&](const merged_aggregate& r) { return !r.symbol_table.empty() || r.column_type == symbol; });
}

} // namespace

std::uint8_t group_kind_of(const std::vector<grouping_column>& keys) noexcept
{
    if (keys.empty()) return code_of(group_key_kind::bucket);
    if (keys.size() > 1) return code_of(group_key_kind::packed);
    switch (static_cast<kernel::column_type>(keys.front().type)) {
    case kernel::column_type::double_: return code_of(group_key_kind::real);
    case kernel::column_type::int64:
    case kernel::column_type::symbol: return code_of(group_key_kind::integer);
    case kernel::column_type::timestamp: return code_of(group_key_kind::timestamp);
    default: return code_of(group_key_kind::text); // blob and string
    }
}

namespace {

// What the alternative alone says against the kind and the column's type.
[[nodiscard]] std::string check_state_alternative(zdr::aggregation_type kind, std::size_t index,
                                                  std::int8_t column_type)
{
    const std::optional<std::uint8_t> code = kernel_code_of(kind);
    if (!code) return "the aggregation is not merged";
    if (index != aggregation::alt::empty && index != aggregation::alt::invalid &&
        !aggregation::kernel_accepts(*code, index))
        return fmt::format("a state of alternative {} where the aggregation merges others", index);
    // A kernel that takes both sums takes the one of the column's type.
    constexpr std::size_t double_sum = aggregation::alt::count_double, int64_sum = aggregation::alt::count_double_int64;
    if ((index == double_sum || index == int64_sum) && aggregation::kernel_accepts(*code, double_sum) &&
        aggregation::kernel_accepts(*code, int64_sum) && column_type >= 0) {
        const bool integer = column_type == static_cast<std::int8_t>(kernel::column_type::int64);
        const bool real = column_type == static_cast<std::int8_t>(kernel::column_type::double_);
        if ((integer && index != int64_sum) || (real && index != double_sum))
            return fmt::format("a state of alternative {} over a column of type {}", index, column_type);
    }
    return {};
}

// What the payload's fields say: counts, digests.
struct state_fields_check {
    template <typename T>
    std::string operator()(const T& s) const
    {
        if constexpr (requires { s.count; }) {
            if (s.count < 0) return fmt::format("a count of {}", s.count);
        }
        if constexpr (std::is_same_v<T, aggregation::tdigest_state>) {
            if (s.compression == 0) return "a t-digest compression of 0";
            for (const aggregation::centroid& c : s.centroids)
                if (!std::isfinite(c.mean)) return "a t-digest centroid without a finite mean";
        }
        if constexpr (requires {
                          s.tree_size;
                          s.cells;
                      }) {
            if (s.tree_size == 0 || s.range_size <= 0) return "a q-digest without a range";
            for (const auto& [id, count] : s.cells) {
                (void)count;
                if (id == 0 || id / 2 >= s.tree_size) return "a q-digest node id outside its tree";
            }
        }
        return {};
    }
};

} // namespace

std::string check_reply_state(zdr::aggregation_type kind, const aggregation::partial_result& state,
                              std::int8_t column_type)
{
    if (state.valueless_by_exception()) return "no value";
    std::string text = check_state_alternative(kind, state.index(), column_type);
    if (!text.empty()) return text;
    return std::visit(state_fields_check{}, state.as_variant());
}

std::string check_reply_state(zdr::aggregation_type kind, const aggregation::group_state& state,
                              std::int8_t column_type)
{
    std::string text = check_state_alternative(kind, state.index(), column_type);
    if (!text.empty()) return text;
    return aggregation::visit_state(state_fields_check{}, state);
}

namespace {

// What the replies left unmerged (all of it when the merge fails, the
// time-out among the ways it does) is given back off the caller's thread.
struct released_replies {
    select_state& state;
    ~released_replies()
    {
        // Weighed by the rows the nodes folded (a flat merge holds no
        // more groups than those) and the groups read as maps.
        std::size_t weight = 0;
        for (const auto& replies : state.pending)
            for (const node_reply& reply : replies) {
                weight += static_cast<std::size_t>(reply.points);
                for (const aggregate_map_column& column : reply.columns)
                    weight += std::visit([](const auto& map) { return map.size(); }, column.groups);
                for (const flat_reply_column& column : reply.flat) weight += column.states.size();
            }
        release_in_background(std::move(state.flat), weight);
        release_in_background(std::move(state.pending), weight);
    }
};

// One select request a node for every table with outputs; the replies'
// ids map to their tables in `state.targets`.
zdr_error_t add_table_selects(client::routing::grouping_record& record, const aggregated_read& read,
                              const std::vector<prepared_table>& prepared, select_state& state)
{
    std::uint64_t client_id = 0;
    for (std::size_t i = 0; i < read.tables.size(); ++i) {
        const prepared_table& p = prepared[i];
        if (p.outputs.empty()) continue;
        const client::wire_name name{p.name};
        const table_columns_block block{name.wire(), p.columns};
        select_request_record select;
        select.table = block.block();
        select.ranges = p.ranges;
        select.conditions = {conditional_expression{true}, p.where, p.group_condition};
        select.tail_byte = static_cast<std::uint8_t>(read.restriction.type);
        select.column = p.restriction_column;
        select.pairs = p.restricted;
        select.outputs = p.outputs;
        select.interval = read.bucket;
        select.second_pairs = p.grouping;
        select.time_point_ns = read.origin_ns;
        const std::uint64_t first_id = client_id;
        if (const zdr_error_t e = client::add_to_every_node(record, build_select_request(select), client_id);
            e != zdr_e_ok)
            return e;
        for (std::uint64_t id = first_id; id < client_id; ++id) state.targets[id] = i;
    }
    return zdr_e_ok;
}

// The aggregations of each table merge and decode as jobs of the handle's
// threads, each its own maps.
// Runs job(0) .. job(count - 1) on the handle's worker threads (a single
// job on this thread).
[[nodiscard]] decode_jobs handle_jobs(client::handle& h)
{
    return [&h](std::size_t count, const std::function<void(std::size_t)>& job) {
        if (count < 2) {
            if (count == 1) job(0);
            return;
        }
        client::fan_out work{client::worker_threads::of(h), count, job};
        work.finish_all();
    };
}

zdr_error_t merge_and_decode_tables(client::handle& h, aggregated_read& read,
                                    const std::vector<prepared_table>& prepared, select_state& state)
{
    const bool timed = !zdr::time::is_zero(read.bucket);
    const decode_jobs run_jobs = handle_jobs(h);
    for (std::size_t i = 0; i < read.tables.size(); ++i) {
        const bool values =
            read.filing == group_filing::flat_values && prepared[i].flat && !holds_symbols(read.tables[i]);
        const table_merge how{prepared[i].kind, timed || !read.tables[i].keys.empty(), prepared[i].flat, values};
        merge_table(read.tables[i], how, state.pending[i], state.flat[i] ? &*state.flat[i] : nullptr, run_jobs);
        // Tables whose groups merge into one set merge them by text.
        const bool keep_codes = read.keeps_key_codes && !read.merges_tables;
        if (const zdr_error_t e = decode_symbols(h, read.tables[i], keep_codes, run_jobs); is_failure(e)) return e;
    }
    return zdr_e_ok;
}

} // namespace

zdr_error_t fetch_aggregated_tables(client::handle& h, aggregated_read& read, std::vector<std::string>& messages,
                                    const chord::ring_vector* statement_ring)
{
    if (read.tables.empty()) return zdr_e_ok;
    std::shared_ptr<client::routing::grouping_record> record;
    if (const zdr_error_t e = begin_round(h, statement_ring, record); e != zdr_e_ok) return e;

    // A node holds whole groups only when it is the ring's one node and the
    // tables' groups stay apart.
    const bool groups_split = record->ring.size() > 1 || read.merges_tables;
    std::vector<prepared_table> prepared(read.tables.size());
    for (std::size_t i = 0; i < read.tables.size(); ++i)
        if (const zdr_error_t e = prepare_table(h, read, read.tables[i], prepared[i], messages, groups_split);
            is_failure(e))
            return e;

    select_state state;
    const released_replies released{state};
    state.trace = &h.trace();
    state.prepared = &prepared;
    state.read = &read;
    state.pending.resize(read.tables.size());
    state.flat.resize(read.tables.size());

    if (const zdr_error_t e = add_table_selects(*record, read, prepared, state); e != zdr_e_ok) return e;
    if (state.targets.empty()) return zdr_e_ok;
    // One reply a node for each table read flat.
    std::vector<std::size_t> asked(read.tables.size(), 0);
    for (const auto& [id, table] : state.targets) ++asked[table];
    for (std::size_t i = 0; i < read.tables.size(); ++i)
        if (prepared[i].flat) state.flat[i].emplace(read.tables[i].results, prepared[i].kind, asked[i], handle_jobs(h));
    client::routing::error_code ec = client::group_pending_requests(*record);
    if (!ec) ec = client::run_node_request_batch<client::reply_policy<select_steps>>(h, record, state);
    if (!state.refusal.empty()) {
        messages.push_back(state.refusal);
        return zdr_e_invalid_reply;
    }
    const zdr_error_t code = client::batch_result(h, ec);
    if (is_failure(code)) {
        if (!state.node_failure.empty()) messages.push_back(std::move(state.node_failure));
        return code;
    }

    return merge_and_decode_tables(h, read, prepared, state);
}

} // namespace zdr::query
