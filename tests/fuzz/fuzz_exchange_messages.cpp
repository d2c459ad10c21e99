// Fuzz target of the feed handler's reader of exchange messages: the bytes of
// one websocket message through the writer's decoding (JSON parse into its
// arena, members, time and order-id forms, rows).
//
// Besides "no crash", the target checks the writer's promise to the push:
// every row it appends is one the push takes. After each input the four
// batches are pushed into the entry point below, which runs the library's
// own validation of the batch and of the symbol texts, and aborts on any
// refusal. The other C entry points the writer links are inert.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "apps/crypto_feed/message_ring.hpp"
#include "apps/crypto_feed/zdr_writer.hpp"
#include "zdr/client/push/batch_validation.hpp"

namespace {

using namespace zdr::finance::coinbase;

void check(bool condition)
{
    if (!condition) std::abort();
}

// The symbol columns of the feed's tables (their CREATE TABLE texts).
bool is_symbol_column(std::string_view name) noexcept
{
    return name == "type" || name == "reason" || name == "stop" || name == "side";
}

int handle_block = 0;
const zdr_handle_t fake_handle = reinterpret_cast<zdr_handle_t>(&handle_block);

struct writer_under_test {
    zdr::crypto_feed_options settings;
    std::unique_ptr<message_ring> ring = std::make_unique<message_ring>();
    std::unique_ptr<zdr_writer> writer;

    writer_under_test()
    {
        settings.product = "BTC-USD";
        writer = std::make_unique<zdr_writer>(settings, ring.get());
        writer->orders_buy().reserve(writer->orders_buy_name(), 64);
        writer->orders_sell().reserve(writer->orders_sell_name(), 64);
        writer->trades().reserve(writer->trades_name(), 64);
        writer->ticker().reserve(writer->ticker_name(), 64);
    }
};

} // namespace

extern "C" {

zdr_error_t zdr_exp_batch_push_with_options(zdr_handle_t, zdr_exp_batch_push_mode_t mode,
                                            const zdr_exp_batch_push_table_t* tables,
                                            const zdr_exp_batch_push_table_schema_t**, uint64_t table_count)
{
    try {
        check(zdr::client::validate_batch({mode, 0}, {tables, table_count}));
    } catch (...) {
        std::abort();
    }
    for (std::uint64_t t = 0; t < table_count; ++t) {
        const auto& data = tables[t].data;
        for (std::uint64_t c = 0; c < data.column_count; ++c) {
            const auto& column = data.columns[c];
            if (column.data_type != zdr_column_type_string || !is_symbol_column(column.name)) continue;
            const auto* texts = static_cast<const zdr_string_t*>(column.data);
            for (std::uint64_t r = 0; r < data.row_count; ++r)
                check(zdr::client::text_fault({texts[r].data, texts[r].length}, true) ==
                      zdr::client::value_fault::none);
        }
    }
    return zdr_e_ok;
}

zdr_error_t zdr_open(zdr_handle_t*, zdr_protocol_t) { return zdr_e_invalid_argument; }
zdr_error_t zdr_close(zdr_handle_t) { return zdr_e_ok; }
zdr_error_t zdr_connect(zdr_handle_t, const char*) { return zdr_e_invalid_argument; }
zdr_error_t zdr_option_set_timeout(zdr_handle_t, int32_t) { return zdr_e_ok; }
zdr_error_t zdr_option_set_client_max_parallelism(zdr_handle_t, uint64_t) { return zdr_e_ok; }
zdr_error_t zdr_option_set_connection_per_address_soft_limit(zdr_handle_t, uint64_t) { return zdr_e_ok; }
zdr_error_t zdr_option_set_compression(zdr_handle_t, zdr_compression_t) { return zdr_e_ok; }
zdr_error_t zdr_option_set_parquet_compression(zdr_handle_t, zdr_parquet_compression_t) { return zdr_e_ok; }
zdr_error_t zdr_option_set_parquet_compression_level(zdr_handle_t, zdr_parquet_compression_t, int32_t)
{
    return zdr_e_ok;
}
zdr_error_t zdr_option_set_encryption(zdr_handle_t, zdr_encryption_t) { return zdr_e_ok; }
zdr_error_t zdr_option_set_cluster_public_key(zdr_handle_t, const char*) { return zdr_e_ok; }
zdr_error_t zdr_option_set_user_credentials(zdr_handle_t, const char*, const char*) { return zdr_e_ok; }
zdr_error_t zdr_query(zdr_handle_t, const char*, zdr_query_result_t**) { return zdr_e_invalid_argument; }
zdr_error_t zdr_attach_tag(zdr_handle_t, const char*, const char*) { return zdr_e_ok; }

int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static writer_under_test w;
    (void)w.writer->process_bytes(std::string_view{reinterpret_cast<const char*>(data), size});
    for (batch_table* b : std::initializer_list<batch_table*>{&w.writer->orders_buy(), &w.writer->orders_sell(),
                                                              &w.writer->trades(), &w.writer->ticker()})
        check(b->push(fake_handle, zdr_exp_batch_push_async) == zdr_e_ok);
    return 0;
}

} // extern "C"
