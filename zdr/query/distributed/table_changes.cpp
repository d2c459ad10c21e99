/*
 * Sends one table change to the nodes of a ring as a single round and adds up what their replies
 * say was changed. Both public functions end in run_change, which turns symbol texts into codes
 * first, because encode_change writes the condition, assignments and symbol map as it finds them.
 * Replies then go through change_steps: read gathers one reply into a record of its own, and merge
 * adds that to the change_state the round shares. The caller's table_change is input and output at
 * once, since its assigned symbol texts are replaced by codes and the total is stored in it.
 */
#include "zdr/query/distributed/table_changes.hpp"

#include <atomic>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "zdr/client/bodies/every_node.hpp"
#include "zdr/client/bodies/wire_name.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/metadata/symbol_cache.hpp"
#include "zdr/client/requests/transaction.hpp"
#include "zdr/client/routing/node_batches.hpp"
#include "zdr/client/routing/reply_loop.hpp"
#include "zdr/client/tables/every_node_requests.hpp"
#include "zdr/query/distributed/condition_requests.hpp"
#include "zdr/query/distributed/statement_ring.hpp"
#include "zdr/query/distributed/table_columns_block.hpp"

namespace zdr::query {

namespace {

namespace ser = serialization;

struct change_state {
    client::node_trace* trace = nullptr;
    client::transaction* transaction = nullptr; // null: outside one
    std::atomic<std::uint64_t> changed{0};
};

// A reply: varint entry count; per entry a byte run (the entry's name) and a
// varint count of what the node changed in it.
struct change_steps {
    using state_type = change_state;
    struct decoded {
        std::uint64_t changed = 0;
        std::vector<std::string> participants; // entries with a non-zero count
    };

    static ser::error_code read(state_type& s, ser::input_span& in, decoded& d)
    {
        std::uint64_t entries = 0;
        if (client::reply_error ec = client::read_bounded_count(in, entries)) return ec;
        for (std::uint64_t i = 0; i < entries; ++i) {
            std::uint64_t length = 0;
            if (ser::error_code ec = ser::read_varint64(in, length)) return ec;
            // Checked before the name is formed, so the view stays inside the reply: a length of 9
            // with 4 bytes left ends here as unexpected_eof.
            if (length > in.size) return ser::error::unexpected_eof;
            const std::string_view name{reinterpret_cast<const char*>(in.data), static_cast<std::size_t>(length)};
            in.data += length;
            in.size -= length;
            std::uint64_t count = 0;
            if (ser::error_code ec = ser::read_varint64(in, count)) return ec;
            d.changed += count;
            // The name is a view into the reply's bytes; emplace_back copies it into a string for
            // merge. Entries a: 3, b: 0, c: 2 give a changed of 5 and, inside a transaction, the
            // participants a and c.
            if (s.transaction != nullptr && count != 0) d.participants.emplace_back(name);
        }
        return {};
    }
    static void merge(state_type& s, decoded& d)
    {
        // Relaxed order is enough because only the sum matters; no other data is published through
        // this counter.
        s.changed.fetch_add(d.changed, std::memory_order_relaxed);
        for (const std::string& name : d.participants) s.transaction->record_participant(name);
    }
};

// Finds the listed column behind a plain identifier, or null when the expression is something
// else, has a path, or names no symbol column. The pointer leads into c.columns, so that map must
// stay unchanged while it is used.
const kernel::column_info* symbol_column_of(const table_change& c, const conditional_expression& e)
{
    const auto* id = std::get_if<identifier>(&e.storage());
    if (id == nullptr || !id->path.empty()) return nullptr;
    const auto found = c.columns->columns.find(id->column_name);
    if (found == c.columns->columns.end() || found->second.type != 5 || !found->second.symbol_table) return nullptr;
    return &found->second;
}

// The texts the condition compares with the table's symbol columns, by
// symbol table.
void collect_symbol_texts(const table_change& c, const conditional_expression& e,
                          std::map<std::string, client::symbol_set, std::less<>>& out)
{
    const std::uint8_t tag = e.tag();
    std::visit(
        [&](const auto& held) {
            // Expressions are told apart by shape: a right member means two sides, an operand
            // means one, and anything else is a leaf that ends the recursion.
            if constexpr (requires { held->right; }) {
                if (!held) return;
                if ((tag >= 16 && tag <= 21) || tag == 37) {
                    const kernel::column_info* column = symbol_column_of(c, held->left);
                    const conditional_expression* other = &held->right;
                    // The column may stand on either side, so a text 'x' is found both before and
                    // after the column. With symbol columns on both sides the left one is chosen,
                    // the other side is an identifier, and no text is added.
                    if (column == nullptr) {
                        column = symbol_column_of(c, held->right);
                        other = &held->left;
                    }
                    if (column != nullptr) {
                        if (const auto* text = std::get_if<std::string>(&other->storage()))
                            out[*column->symbol_table].insert(*text);
                        else if (const auto* set =
                                     std::get_if<std::shared_ptr<ordered_set<std::string>>>(&other->storage());
                                 set && *set)
                            for (const std::string& t : (*set)->values) out[*column->symbol_table].insert(t);
                    }
                }
                collect_symbol_texts(c, held->left, out);
                collect_symbol_texts(c, held->right, out);
            } else if constexpr (requires { held->operand; }) {
                if (held) collect_symbol_texts(c, held->operand, out);
            }
        },
        e.storage());
}

// The symbol map the nodes read a row's code's text from, for the
// condition's texts (known ones only: an unknown text matches no row); the
// texts assigned to symbol columns become their codes (created when new).
zdr_error_t resolve_change_symbols(client::handle& h, table_change& c, client::symbol_map& symbols)
{
    std::map<std::string, client::symbol_set, std::less<>> wanted;
    if (c.condition != nullptr) collect_symbol_texts(c, *c.condition, wanted);
    for (const auto& [table, texts] : wanted) {
        client::symbol_table_handle t = client::symbol_table_handle_init(h, table);
        client::symbol_set not_found;
        if (const zdr_error_t e = client::symbol_cache_resolve_symbols(t, texts, not_found); is_failure(e)) return e;
        // Codes are looked up again after resolving, and not_found is not read, because a text
        // without a code simply adds no entry. If a has code 7 and b has none, the table's map
        // gains only 7 with the text a.
        for (const std::string& text : texts)
            if (const auto code = t.find_code(text)) symbols[table][*code] = text;
    }
    // Rewrites the caller's assignments in place, and they keep the codes after the call. Values
    // that are not texts, and texts for other columns, are left as they are.
    for (table_change_assignment& a : c.assignments) {
        const auto* text = std::get_if<std::string>(&a.value.storage());
        if (text == nullptr) continue;
        const kernel::column_info* column = nullptr;
        for (const auto& [name, info] : c.columns->columns)
            if (info.index == a.column && info.type == 5 && info.symbol_table) column = &info;
        if (column == nullptr) continue;
        // An empty text is not looked up or inserted: the smallest int64 is assigned instead and
        // the symbol map gets no entry.
        if (text->empty()) {
            a.value = conditional_expression{std::numeric_limits<std::int64_t>::min()};
            continue;
        }
        client::symbol_table_handle t = client::symbol_table_handle_init(h, *column->symbol_table);
        client::symbol_set one;
        one.insert(*text);
        if (const zdr_error_t e = client::symbol_cache_resolve_or_insert_symbols(t, one); is_failure(e)) return e;
        const auto code = t.find_code(*text);
        // The step above reported success, so a code is expected; without one the change ends
        // before anything is sent.
        if (!code) return zdr_e_internal_local;
        symbols[*column->symbol_table][*code] = *text;
        a.value = conditional_expression{*code};
    }
    return zdr_e_ok;
}

// Fills the record for the change's kind and builds the request while the local vectors given to
// that record still exist.
client::encoded_request encode_change(const table_change& c, const client::table_block& block)
{
    static const conditional_expression always{true};
    // A change without a condition is sent with the literal true, which holds for every row, so
    // the ranges alone limit it. The column and range erasures leave it out.
    const conditional_expression& condition = c.condition != nullptr ? *c.condition : always;
    switch (c.kind) {
    case table_change_kind::erase_columns: {
        client::drop_columns_request_record r{block, c.erased_columns};
        return client::build_drop_columns_request(r);
    }
    case table_change_kind::erase_ranges: {
        client::ranges_request_record r{block, c.ranges};
        return client::build_erase_request(r);
    }
    case table_change_kind::erase_where: {
        query::erase_where_request_record r;
        r.table = block;
        r.ranges = c.ranges;
        r.condition = condition;
        r.symbols = c.symbols;
        return query::build_erase_where_request(r);
    }
    case table_change_kind::erase_duplicates: {
        std::vector<client::pair_entry> keys;
        keys.reserve(c.keys.size());
        for (const auto& [number, name] : c.keys) keys.push_back({number, name});
        query::erase_where_keys_request_record r;
        r.table = block;
        r.ranges = c.ranges;
        r.key_columns = keys;
        r.condition = condition;
        return query::build_erase_where_keys_request(r);
    }
    case table_change_kind::update: {
        std::vector<query::update_assignment> assignments;
        assignments.reserve(c.assignments.size());
        for (const table_change_assignment& a : c.assignments) assignments.push_back({a.column, a.value});
        query::update_request_record r;
        r.table = block;
        r.ranges = c.ranges;
        r.condition = condition;
        r.symbols = c.symbols;
        r.assignments = assignments;
        return query::build_update_request(r);
    }
    }
    return {};
}

// Takes one change through its round. Resolving must come before encoding, since it changes the
// assignments and symbol map that the request is built from. A null tx means no transaction, and
// then no participants are recorded.
zdr_error_t run_change(client::handle& h, table_change& change, const chord::ring_vector* ring, client::transaction* tx)
{
    if (change.columns == nullptr) return zdr_e_internal_local;
    std::shared_ptr<client::routing::grouping_record> record;
    if (const zdr_error_t e = begin_round(h, ring, record); e != zdr_e_ok) return e;
    if (tx != nullptr) record->context = tx->token().transaction;

    const client::symbol_map* given = change.symbols;
    client::symbol_map symbols;
    // Works on a copy, so codes learnt here are not written into the map the caller supplied.
    if (given != nullptr) symbols = *given;
    if (const zdr_error_t e = resolve_change_symbols(h, change, symbols); is_failure(e)) return e;
    change.symbols = symbols.empty() ? nullptr : &symbols;

    const client::wire_name name{change.table.name};
    const table_columns_block block{name.wire(), *change.columns};
    if (zdr_error_t e = client::add_to_every_node(*record, encode_change(change, block.block())); e != zdr_e_ok)
        return e;

    change_state state;
    state.trace = &h.trace();
    state.transaction = tx;
    client::routing::error_code ec = client::group_pending_requests(*record);
    if (!ec) ec = client::run_node_request_batch<client::reply_policy<change_steps>>(h, record, state);
    const zdr_error_t code = client::batch_result(h, ec);
    // Stored whatever the outcome: after a failed round it is the sum of the replies merged until
    // then.
    change.changed = state.changed.load();
    change.symbols = given;
    return code;
}

} // namespace

zdr_error_t change_table_rows(client::handle& h, table_change& change, const chord::ring_vector* statement_ring)
{
    return run_change(h, change, statement_ring, nullptr);
}

zdr_error_t change_table_rows(client::handle& h, table_change& change, client::transaction& tx)
{
    // Any state but open ends here, before a symbol is created or a request is sent.
    if (tx.state() != client::transaction_state::open) return zdr_e_internal_local;
    return run_change(h, change, &tx.token().ring, &tx);
}

} // namespace zdr::query
