// The symbol cache of a client handle: its slot in the handle and the remote
// operations over the handle's cluster.
#include "zdr/client/handle.hpp"
#include "zdr/client/metadata/symbol_cache.hpp"
#include "zdr/client/metadata/symbol_tables.hpp"

namespace zdr::client {

namespace {

// Forwards each call to a symtable_ operation on one client handle. It keeps nothing but the
// pointer and takes no lock itself: the resolve operations hold the record's mutex across these
// calls.
class cluster_symbol_tables final : public symbol_table_remote {
public:
    explicit cluster_symbol_tables(handle& h) noexcept : h_{&h} {}

    zdr_error_t get_version(std::string_view table, std::int64_t& version) override
    {
        const auto [value, code] = symtable_get_version(*h_, table);
        // Assigned whatever the outcome, so after a failed read the caller's variable no longer
        // holds its earlier value; the returned code has to be checked before the version is used.
        version = value;
        return code;
    }
    zdr_error_t get_index(std::string_view table, std::int64_t& index) override
    {
        const auto [value, code] = symtable_get_index(*h_, table);
        index = value;
        return code;
    }
    zdr_error_t find_symbols(std::string_view table, const code_set& codes, code_to_symbol_map& found,
                             code_set& not_found) override
    {
        return symtable_find_symbols(*h_, table, codes, found, not_found);
    }
    zdr_error_t find_codes(std::string_view table, const symbol_set& symbols, symbol_to_code_map& found,
                           symbol_set& not_found) override
    {
        return symtable_find_codes(*h_, table, symbols, found, not_found);
    }
    zdr_error_t find_or_create_codes(std::string_view table, const symbol_set& symbols,
                                     symbol_to_code_map& out) override
    {
        return symtable_find_or_create_codes(*h_, table, symbols, out);
    }

private:
    handle* h_;
};

} // namespace

// The remote keeps the handle's address without owning it, so the handle has to outlive each use
// of this cache that reaches the cluster.
symbol_cache::symbol_cache(handle& client) : client_{&client}, remote_{std::make_shared<cluster_symbol_tables>(client)}
{}

// Delegates to the constructor over a cache, so handles opened either way on the same cache and
// table share one record.
symbol_table_handle::symbol_table_handle(handle& client, std::string name)
    : symbol_table_handle{client.extension<symbol_cache>(), std::move(name)}
{}

symbol_table_handle symbol_table_handle_init(handle& client, std::string name)
{
    return symbol_table_handle{client, std::move(name)};
}

} // namespace zdr::client
