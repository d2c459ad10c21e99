// The C entry points. Each checks its handle (0xc200001c, nothing stored,
// for a handle that is not a live one), then runs its body in the call
// barrier under its own name, which stores the outcome as the handle's last
// error (zdr_open and zdr_close store none).
//
// This file builds into its own library (zdr_c_api), apart from the rest of
// the client library, so that a program's tests can link a double of these
// functions instead.
#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/post.hpp>
#include <sodium.h>

#include "zdr/api/call_barrier.hpp"
#include "zdr/api/release.hpp"
#include "zdr/api/retry.hpp"
#include "zdr/api/run_query.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/push/async_push_tracker.hpp"
#include "zdr/client/push/batch_push.hpp"
#include "zdr/client/requests/name_checks.hpp"
#include "zdr/client/tables/tags.hpp"
#include "zdr/log/log.hpp"
#include "zdr/log/logger.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/query/grammar/parse_query.hpp"
#include "zdr/zdr_api.h"

namespace {

using zdr::client::handle;

bool valid(const handle* h) noexcept { return handle::is_valid(h); }

// The call's one deadline: the handle's time-out from the start of the
// call, shared by every request and wait of it (retries included).
[[nodiscard]] std::chrono::milliseconds call_timeout(const handle& h) noexcept
{
    return std::chrono::milliseconds{h.get_option_value().second};
}

// The frame of an entry point that takes a handle.
template <typename Body>
zdr_error_t with_handle(const char* name, handle* h, Body&& body) noexcept
{
    if (!valid(h)) return zdr_e_invalid_handle;
    return zdr::api::call_barrier(name, h, [&]() -> zdr_error_t {
        const zdr::network::call_deadline deadline{h->clock(), call_timeout(*h)};
        return body();
    });
}

} // namespace

extern "C" {

namespace {

// The SELECT grammar, then one parse of a short SELECT through it: the
// parse's code and its first allocations are met here, on a loop thread,
// rather than in the program's first statement. Once a process; nothing of
// it is kept but the grammar.
void prepare_first_select() noexcept
{
    zdr::query::grammar::prepare_statement_grammar("select");
    static std::atomic<bool> parsed{false};
    if (parsed.exchange(true)) return;
    try {
        static constexpr std::string_view text = "SELECT $timestamp, a, b FROM t WHERE a > 1 LIMIT 5";
        zdr::query::ast::parsed_statement statement;
        std::string message;
        (void)zdr::query::grammar::parse_query(text.data(), text.data() + text.size(), statement, message);
    } catch (const std::exception&) {
        // Memory ran short: the program's own first parse meets it.
    }
}

} // namespace

zdr_error_t zdr_open(zdr_handle_t* out, zdr_protocol_t protocol)
{
    return zdr::api::call_barrier("zdr_open", nullptr, [&]() -> zdr_error_t {
        if (out == nullptr) zdr::api::throw_null_output("handle");
        *out = nullptr;
        if (protocol != 0) return zdr_e_remote_protocol_mismatch;
        if (const int r = sodium_init(); r < 0)
            zdr::log::detail::log_message(zdr::log::level::error,
                                          "could not initialize sodium API: got return value {}", r);
        auto made = std::make_unique<handle>();
        // The SELECT grammar, a millisecond or two of a first short SELECT
        // in a new process, is built on a loop thread from here on, while the
        // program goes on to connect (once a process).
        boost::asio::post(made->io_context(), [] { prepare_first_select(); });
        *out = made.release();
        zdr::log::detail::log_message(zdr::log::level::debug, "created new handle: {}", fmt::ptr(*out));
        return zdr_e_ok;
    });
}

zdr_error_t zdr_close(zdr_handle_t h)
{
    if (!valid(h)) return zdr_e_invalid_handle;
    return zdr::api::call_barrier("zdr_close", nullptr, [&]() -> zdr_error_t {
        zdr::log::detail::log_message(zdr::log::level::debug, "destroyed handle {}", fmt::ptr(h));
        // Asynchronous pushes still in flight refer to the handle: they end
        // before it goes (their sends are bounded by the handle's time-out).
        zdr::client::wait_for_async_pushes(*h);
        delete h;
        zdr::log::flush();
        return zdr_e_ok;
    });
}

zdr_error_t zdr_connect(zdr_handle_t h, const char* uri)
{
    return with_handle("zdr_connect", h, [&]() -> zdr_error_t {
        if (uri == nullptr) zdr::api::throw_null_argument("uri");
        return h->connect(uri);
    });
}

zdr_error_t zdr_option_set_timeout(zdr_handle_t h, int32_t timeout_ms)
{
    return with_handle("zdr_option_set_timeout", h, [&] { return h->set_timeout(timeout_ms); });
}

zdr_error_t zdr_option_set_client_max_parallelism(zdr_handle_t h, uint64_t thread_count)
{
    return with_handle("zdr_option_set_client_max_parallelism", h,
                       [&] { return h->set_client_max_parallelism(thread_count); });
}

zdr_error_t zdr_option_set_connection_per_address_soft_limit(zdr_handle_t h, uint64_t limit)
{
    return with_handle("zdr_option_set_connection_per_address_soft_limit", h,
                       [&] { return h->set_connection_per_address_soft_limit(limit); });
}

zdr_error_t zdr_option_set_compression(zdr_handle_t h, zdr_compression_t compression)
{
    return with_handle("zdr_option_set_compression", h, [&] { return h->set_compression(compression); });
}

zdr_error_t zdr_option_set_parquet_compression(zdr_handle_t h, zdr_parquet_compression_t codec)
{
    return with_handle("zdr_option_set_parquet_compression", h, [&] { return h->set_parquet_compression(codec); });
}

zdr_error_t zdr_option_set_parquet_compression_level(zdr_handle_t h, zdr_parquet_compression_t codec, int32_t level)
{
    return with_handle("zdr_option_set_parquet_compression_level", h,
                       [&] { return h->set_parquet_compression_level(codec, level); });
}

zdr_error_t zdr_option_set_encryption(zdr_handle_t h, zdr_encryption_t encryption)
{
    return with_handle("zdr_option_set_encryption", h, [&] { return h->set_encryption(encryption); });
}

zdr_error_t zdr_option_set_cluster_public_key(zdr_handle_t h, const char* public_key)
{
    return with_handle("zdr_option_set_cluster_public_key", h, [&]() -> zdr_error_t {
        if (public_key == nullptr || ::strnlen(public_key, 1024) == 0) return zdr_e_invalid_crypto_key;
        return h->set_cluster_public_key(public_key);
    });
}

zdr_error_t zdr_option_set_user_credentials(zdr_handle_t h, const char* user_name, const char* user_secret)
{
    return with_handle("zdr_option_set_user_credentials", h, [&]() -> zdr_error_t {
        (void)zdr::api::check_string_argument(user_name, "user name", 120);
        if (user_secret == nullptr || ::strnlen(user_secret, 1024) == 0) return zdr_e_invalid_crypto_key;
        return h->set_user_credentials(user_name, user_secret);
    });
}

zdr_error_t zdr_query(zdr_handle_t h, const char* query, zdr_query_result_t** result)
{
    return with_handle("zdr_query", h, [&]() -> zdr_error_t {
        return zdr::api::retry_transient(*h, [&]() -> zdr_error_t {
            if (result == nullptr) zdr::api::throw_null_output("result");
            *result = nullptr;
            if (query != nullptr && query[0] == '\0') return zdr_e_invalid_query;
            const std::string_view text = zdr::api::check_string_argument(query, "query", h->max_query_length());
            return zdr::query::run_query(*h, text.data(), text.data() + text.size(), result);
        });
    });
}

zdr_error_t zdr_release(zdr_handle_t h, const void* address)
{
    return with_handle("zdr_release", h, [&]() -> zdr_error_t {
        if (address == nullptr) return zdr_e_ok;
        return zdr::api::release_handed_out(*h, address);
    });
}

zdr_error_t zdr_attach_tag(zdr_handle_t h, const char* alias, const char* tag)
{
    return with_handle("zdr_attach_tag", h, [&]() -> zdr_error_t {
        return zdr::api::retry_transient(*h, [&]() -> zdr_error_t {
            const auto entry = zdr::client::validated_named_id(alias, "alias");
            const auto tag_id = zdr::client::validated_named_id(tag, "tag");
            return zdr::client::attach_tag(*h, entry, tag_id);
        });
    });
}

zdr_error_t zdr_exp_batch_push_with_options(zdr_handle_t h, zdr_exp_batch_push_mode_t mode,
                                            const zdr_exp_batch_push_table_t* tables,
                                            const zdr_exp_batch_push_table_schema_t** table_schemas,
                                            uint64_t table_count)
{
    if (!valid(h)) return zdr_e_invalid_handle;
    const zdr_exp_batch_options_t options{mode, 0};
    return zdr::api::call_barrier("zdr_exp_batch_push_with_options", h, [&]() -> zdr_error_t {
        const zdr::network::call_deadline deadline{h->clock(), call_timeout(*h)};
        return zdr::api::retry_transient(*h, [&]() -> zdr_error_t {
            if (tables == nullptr && table_count > 0) zdr::api::throw_null_array("tables");
            return zdr::client::exp_batch_push(*h, options, {tables, tables == nullptr ? 0 : table_count},
                                               table_schemas);
        });
    });
}

} // extern "C"
