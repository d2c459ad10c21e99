// Table information on the handle: a table's description from the handle's
// table cache, fetched from the table's node (operation 117, the table name
// with its zero byte as the body) when the cache has nothing live.
//
// The fetch: one carrier request on the synchronous path with up to three
// attempts; a single carrier reply whose result content is the description
// in one of its four layouts (requests/table_description.hpp). The description's
// header numbers are the table's next column index, shard size (ms) and TTL;
// its layout number is the table kind.
//
// The cache is zdr::client::table_cache_storage, kept in the handle's
// extension slot.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "zdr/client/metadata/table_cache.hpp"
#include "zdr/client/requests/named_id.hpp"
#include "zdr/client/requests/table_description.hpp"
#include "zdr/client/requests/trace.hpp"
#include "zdr/serialization/uuid.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::client {

class handle;

struct fetch_result {
    table_description description;
    std::shared_ptr<const zdr::buffer> payload; // what the description's views point into
    zdr_error_t code = zdr_e_ok;
};

// The request step: `payload` receives the reply's buffer as soon as a
// carrier reply came back; a node's failure leaves `description` untouched.
[[nodiscard]] zdr_error_t fetch_table_description(handle& h, const named_id& table, zdr::uuid& uuid_record,
                                                  table_description& description,
                                                  std::shared_ptr<const zdr::buffer>& payload);

[[nodiscard]] fetch_result fetch_table_info(handle& h, const named_id& table);

// The cache's record of a description (views into `payload`, copied by the
// cache when inserted).
[[nodiscard]] table_metadata to_table_metadata(const table_description& d);

struct columns_result {
    table_metadata metadata; // owned strings are the cache entry's: keep `entry`
    std::shared_ptr<const table_cache_storage::table_info> entry;
    zdr_error_t code = zdr_e_ok;
};

// `use_cache` false: always fetched (and the cache refreshed). A fetch code
// with severity bits: an empty description with that code, cache untouched;
// an informational code counts as success.
[[nodiscard]] columns_result get_table_columns(handle& h, const named_id& table, bool use_cache);

struct column_result {
    std::int8_t type = -1; // 255 as a byte: no such column
    std::uint64_t index = 0;
    std::optional<std::string> symbol_table;
    std::uint64_t shard_size = 0;
    std::uint64_t ttl = 0;
    zdr_error_t code = zdr_e_ok;
};

// 0xb1000039 when the table lacks the column.
[[nodiscard]] column_result get_column_info(handle& h, const named_id& table, std::string_view column);

zdr_error_t forget_table(handle& h, const named_id& table);

} // namespace zdr::client
