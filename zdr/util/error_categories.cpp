#include "zdr/util/error_categories.hpp"

#include <cerrno>
#include <string>

#include <boost/asio/error.hpp>
#include <boost/system/errc.hpp>
#include <boost/system/generic_category.hpp>
#include <boost/system/system_category.hpp>

#include "zdr/log/log.hpp"
#include "zdr/sys/last_error.hpp"

namespace zdr {

namespace {

namespace errc = boost::system::errc;

// Messages and conversions select a row by the low byte of a value, as a
// signed byte: 257 reads as 1, 255 as -1.
constexpr int row_of(int value) noexcept { return static_cast<std::int8_t>(static_cast<std::uint8_t>(value & 0xff)); }

bool is_local(std::uint32_t origin) noexcept { return origin == zdr_e_origin_system_local; }

zdr_error_t internal_error(std::uint32_t origin) noexcept
{
    return is_local(origin) ? zdr_e_internal_local : zdr_e_internal_remote;
}

zdr_error_t no_memory_error(std::uint32_t origin) noexcept
{
    return is_local(origin) ? zdr_e_no_memory_local : zdr_e_no_memory_remote;
}

zdr_error_t system_error(std::uint32_t origin) noexcept
{
    return is_local(origin) ? zdr_e_system_local : zdr_e_system_remote;
}

// The remote should never report a delayed reply to a client.
void log_unexpected_delay() noexcept
{
    log::detail::log_message(log::level::error,
                             "received a network delayed error from the remote that we should not have");
}

constexpr const boost::system::error_category& generic() noexcept { return boost::system::generic_category(); }

} // namespace

// ---------------------------------------------------------------- registry

namespace util {

error_category_registry::error_category_registry()
    : entries_{&boost::system::generic_category(), &boost::system::system_category(), &boost::system::system_category(),
               &boost::system::system_category(), &boost::asio::error::get_misc_category()}
{}

void identified_error_category::register_category(error_category_registry& registry, std::uint8_t id,
                                                  const boost::system::error_category& category)
{
    auto& entries = registry.entries_;
    if (entries.size() < std::size_t{id} + 1) entries.resize(std::size_t{id} + 1, &generic());
    if (*entries[id] == generic()) entries[id] = &category;
}

const boost::system::error_category& error_category_registry::by_id(std::size_t id) const noexcept
{
    return id < entries_.size() ? *entries_[id] : generic();
}

std::uint8_t error_category_registry::id_of(const boost::system::error_category& category) const noexcept
{
    for (std::size_t id = 0; id < entries_.size() && id <= 0xff; ++id)
        if (*entries_[id] == category) return static_cast<std::uint8_t>(id);
    return 0;
}

error_category_registry& error_category_registry::global()
{
    static error_category_registry registry = [] {
        error_category_registry r;
        using base = identified_error_category;
        base::register_category(r, 5, network::network_category());
        base::register_category(r, 6, chord::chord_category());
        base::register_category(r, 7, kernel::kernel_category());
        base::register_category(r, 8, persistence::persistence_category());
        base::register_category(r, 9, protocol::protocol_category());
        base::register_category(r, 10, serialization::serialization_category());
        base::register_category(r, 12, client::client_category());
        base::register_category(r, 13, crypto::crypto_category());
        base::register_category(r, 14, query::query_category());
        return r;
    }();
    return registry;
}

const boost::system::error_category& category_by_id(std::size_t id) noexcept
{
    return error_category_registry::global().by_id(id);
}

std::uint8_t category_id_of(const boost::system::error_category& category) noexcept
{
    return error_category_registry::global().id_of(category);
}

namespace {
// Build the registry during start-up, before any thread of the program runs.
[[maybe_unused]] const error_category_registry& g_registry_at_startup = error_category_registry::global();
} // namespace

} // namespace util

// ---------------------------------------------------------------- categories

#define ZDR_DEFINE_ERROR_CATEGORY(ns, category_class, accessor, category_name)                                         \
    namespace ns {                                                                                                     \
    namespace {                                                                                                        \
    constinit const category_class g_##accessor{};                                                                     \
    }                                                                                                                  \
    const boost::system::error_category& accessor() noexcept { return g_##accessor; }                                  \
    const char* category_class::name() const noexcept { return category_name; }                                        \
    }

ZDR_DEFINE_ERROR_CATEGORY(network, network_error_category, network_category, "zdr network")
ZDR_DEFINE_ERROR_CATEGORY(chord, chord_error_category, chord_category, "zdr chord")
ZDR_DEFINE_ERROR_CATEGORY(kernel, kernel_error_category, kernel_category, "zdr kernel")
ZDR_DEFINE_ERROR_CATEGORY(persistence, persistence_error_category, persistence_category, "zdr persistence")
// Shares the network category's name on purpose: peers show it that way.
ZDR_DEFINE_ERROR_CATEGORY(protocol, protocol_error_category, protocol_category, "zdr network")
ZDR_DEFINE_ERROR_CATEGORY(serialization, serialization_error_category, serialization_category, "zdr serialization")
ZDR_DEFINE_ERROR_CATEGORY(client, client_error_category, client_category, "zdr client")
ZDR_DEFINE_ERROR_CATEGORY(crypto, crypto_error_category, crypto_category, "zdr crypto")
ZDR_DEFINE_ERROR_CATEGORY(query, query_error_category, query_category, "zdr query")

#undef ZDR_DEFINE_ERROR_CATEGORY

std::string network::network_error_category::message(int value) const
{
    switch (row_of(value)) {
    case 1: return "session has been forcefully terminated (time out)";
    case 2: return "session has been forcefully reseted (reconnection)";
    case 3: return "session gracefully closed by peer";
    case 4: return "spurious data detected";
    case 5: return "the network data has been corrupted";
    case 6: return "the network reply has been delayed";
    case 7: return "the network input buffer is too small to complete the operation";
    default: return "unknown network error";
    }
}

std::string chord::chord_error_category::message(int value) const
{
    switch (row_of(value)) {
    case 1: return "ring is unstable - retry later";
    case 2: return "a request was sent to the wrong peer";
    case 3: return "the ring topology does not match the client's topology";
    case 4: return "unexpected reply from the remote node";
    case 5: return "internal error";
    case 6: return "the requested chord operation is not implemented";
    case 7: return "the chord algorithm stopped as it encountered a logic error";
    case 8: return "the requested node could not be found";
    case 9: return "the chord operation is already in progress";
    case 10: return "the chord broadcast requested generated a duplicate";
    case 11: return "a duplicate node id has been found on the ring";
    case 12: return "the chord operation cannot be performed because it has been disabled";
    default: return "unknown chord error";
    }
}

std::string kernel::kernel_error_category::message(int value) const
{
    switch (row_of(value)) {
    case 1: return "the entry was not found";
    case 2: return "the entry already exists";
    case 3: return "the operation has been aborted because it conflicts with another";
    case 4: return "the operation is not implemented";
    case 5: return "the entry is already evicted";
    case 6: return "unexpected value";
    case 7: return "internal kernel error";
    case 8: return "index out of bounds";
    case 9: return "the kernel is currently write protected";
    case 10: return "the content does not match";
    case 11: return "the prefix is too short";
    case 12: return "the entry type is incompatible with this operation";
    case 13: return "the container is empty";
    case 14: return "the container is full";
    case 15: return "the element was not found";
    case 16: return "the element already exists";
    case 17: return "the operation provokes overflow";
    case 18: return "the operation provokes underflow";
    case 19: return "the entry is already tagged with the given tag";
    case 20: return "the entry is not tagged with the given tag";
    case 21: return "the entry is larger than the allowed limit on this node";
    case 22: return "the kernel operation cannot be performed because it has been disabled";
    case 23: return "unknown or invalid message ID";
    case 24: return "a clock skew is preventing the operation from completing successfully";
    case 25: return "access to the entry has been denied";
    case 26: return "login failed for the user";
    case 27: return "the timeseries does not contain this column";
    case 28: return "unknown user";
    case 29: return "the asynchronous write pipeline is full";
    default: return "unknown kernel error";
    }
}

std::string persistence::persistence_error_category::message(int value) const
{
    switch (row_of(value)) {
    case 1: return "the entry was not found on the disk";
    case 2: return "persisted data is corrupted";
    case 3: return "the operation is not supported";
    case 4: return "invalid argument";
    case 5: return "I/O error";
    case 6: return "the persisted entry expired";
    case 7: return "the persistence layer is busy";
    case 8: return "the persistence layer timed out";
    case 9: return "the I/O operation has been aborted";
    case 10: return "incomplete I/O operation";
    case 11: return "disk quota exceeded";
    case 12: return "the persisted entry already exists";
    case 13: return "the volume is too small";
    case 14: return "the entry to store is too large";
    case 15: return "the operation is incompatible with the entry type";
    case 16: return "the iterator has reached the end";
    default: return "unknown persistence error";
    }
}

std::string protocol::protocol_error_category::message(int value) const
{
    switch (row_of(value)) {
    case 1: return "invalid protocol version";
    case 2: return "the requested operation is not implemented";
    case 3: return "the packet header is invalid";
    case 5: return "compression error";
    case 6: return "decompression error";
    default: return "unknown error";
    }
}

std::string serialization::serialization_error_category::message(int value) const
{
    switch (row_of(value)) {
    case 1: return "unexpected byte during unmarshaling";
    case 2: return "unexpected end of input stream during unmarshaling";
    case 3: return "unmarshaling produced an inconsistent result";
    case 4: return "serialization for this type is unsupported";
    case 5: return "the data to (de)serialize is too large";
    default: return "unknown serialization error";
    }
}

std::string client::client_error_category::message(int value) const
{
    switch (row_of(value)) {
    case 1: return "got a future with unexpected status";
    case 2: return "The provided buffer is too small.";
    case 3: return "The handle is invalid.";
    case 4: return "The alias or prefix is reserved.";
    case 5: return "The iterator is invalid";
    case 6: return "This operation has been skipped because of an error that occurred in another operation.";
    case 7: return "An unrecoverable error occurred while committing or rollbacking the transaction.";
    case 8: return "The iterator reached the end of the collection.";
    case 9: return "The alias or prefix is too long.";
    case 10: return "The query has been refused as it would result in excessive server load.";
    case 11: return "Uninitialized error variable.";
    case 12: return "The query partially failed.";
    case 13: return "The operation is unsupported";
    default: return "unknown client error";
    }
}

std::string crypto::crypto_error_category::message(int value) const
{
    switch (row_of(value)) {
    case 1: return "the provided cryptographic key is invalid";
    case 2: return "authentication failed";
    case 3: return "a secure channel could not be established because security is disabled";
    default: return "unknown error";
    }
}

std::string query::query_error_category::message(int value) const
{
    switch (row_of(value)) {
    case 1: return "the query is malformed";
    case 2: return "the query expression is invalid";
    case 4: return "the regular expression is invalid";
    case 5: return "the query is invalid";
    default: return "unknown query error";
    }
}

// ---------------------------------------------------------------- to_api_error

namespace {

zdr_error_t network_to_api(int row, std::uint32_t) noexcept
{
    switch (row) {
    case 1: return zdr_e_timeout;
    case 2:
    case 3: return zdr_e_connection_reset;
    case 4:
    case 5: return zdr_e_invalid_reply;
    case 6: log_unexpected_delay(); return zdr_e_internal_remote;
    case 7: return zdr_e_network_inbuf_too_small;
    case 8: return zdr_e_internal_remote;
    default: return zdr_e_network_error;
    }
}

zdr_error_t chord_to_api(int row, std::uint32_t origin) noexcept
{
    switch (row) {
    case 1:
    case 2:
    case 3:
    case 8: return zdr_e_unstable_cluster;
    case 4: return zdr_e_invalid_reply;
    case 5:
    case 7:
    case 9:
    case 10:
    case 13: return zdr_e_internal_remote;
    case 6: return zdr_e_not_implemented;
    case 11: return zdr_e_invalid_argument;
    case 12: return zdr_e_operation_disabled;
    default: return internal_error(origin);
    }
}

zdr_error_t kernel_to_api(int row, std::uint32_t origin) noexcept
{
    switch (row) {
    case 1: return zdr_e_alias_not_found;
    case 2: return zdr_e_alias_already_exists;
    case 3: return zdr_e_conflict;
    case 4: return zdr_e_not_implemented;
    case 5: return zdr_e_internal_remote;
    case 6: return zdr_e_data_corruption;
    case 7: return zdr_e_internal_remote;
    case 8: return zdr_e_out_of_bounds;
    case 9: return zdr_e_resource_locked;
    case 10: return zdr_e_unmatched_content;
    case 11: return zdr_e_invalid_argument;
    case 12: return zdr_e_incompatible_type;
    case 13: return zdr_e_container_empty;
    case 14: return zdr_e_container_full;
    case 15: return zdr_e_element_not_found;
    case 16: return zdr_e_element_already_exists;
    case 17: return zdr_e_overflow;
    case 18: return zdr_e_underflow;
    case 19: return zdr_e_tag_already_set;
    case 20: return zdr_e_tag_not_set;
    case 21: return zdr_e_entry_too_large;
    case 22: return zdr_e_operation_disabled;
    case 23: return zdr_e_remote_protocol_mismatch;
    case 24: return zdr_e_clock_skew;
    case 25: return zdr_e_access_denied;
    case 26: return zdr_e_login_failed;
    case 27: return zdr_e_column_not_found;
    case 28: return zdr_e_unknown_user;
    case 29: return zdr_e_async_pipe_full;
    case 30: return zdr_e_internal_remote;
    default: return internal_error(origin);
    }
}

zdr_error_t persistence_to_api(int row, std::uint32_t origin) noexcept
{
    switch (row) {
    case 1: return zdr_e_alias_not_found;
    case 2: return zdr_e_data_corruption;
    case 3: return zdr_e_not_implemented;
    case 4: return zdr_e_invalid_argument;
    case 5: sys::set_last_error(sys::last_error_value::io_device_error); return zdr_e_system_remote;
    case 6: return zdr_e_internal_remote;
    case 7: return zdr_e_try_again;
    case 8: return zdr_e_timeout;
    case 9:
    case 10: return zdr_e_internal_remote;
    case 11: return zdr_e_quota_exceeded;
    case 12: return zdr_e_alias_already_exists;
    case 13: return zdr_e_internal_remote;
    case 14: return zdr_e_entry_too_large;
    case 15: return zdr_e_incompatible_type;
    case 16: return zdr_e_iterator_end;
    case 17: return zdr_e_internal_remote;
    default: return internal_error(origin);
    }
}

zdr_error_t protocol_to_api(int row, std::uint32_t origin) noexcept
{
    switch (row) {
    case 1: return zdr_e_version_mismatch;
    case 2: return zdr_e_not_implemented;
    case 3: return zdr_e_remote_protocol_mismatch;
    case 4: return zdr_e_internal_remote;
    case 5:
    case 6: return zdr_e_internal_local;
    default: return internal_error(origin);
    }
}

zdr_error_t client_to_api(int row, std::uint32_t origin) noexcept
{
    switch (row) {
    case 1: return zdr_e_internal_local;
    case 2: return zdr_e_buffer_too_small;
    case 3: return zdr_e_invalid_handle;
    case 4: return zdr_e_reserved_alias;
    case 5: return zdr_e_invalid_iterator;
    case 6: return zdr_e_skipped;
    case 7: return zdr_e_transaction_partially_failed;
    case 8: return zdr_e_iterator_end;
    case 9: return zdr_e_alias_too_long;
    case 10: return zdr_e_query_too_complex;
    case 11: return zdr_e_uninitialized;
    case 12: return zdr_e_partial_failure;
    case 13: return zdr_e_operation_not_permitted;
    case 14: return zdr_e_internal_local;
    default: return internal_error(origin);
    }
}

zdr_error_t query_to_api(int row, std::uint32_t origin) noexcept
{
    switch (row) {
    case 1:
    case 2:
    case 5: return zdr_e_invalid_query;
    case 4: return zdr_e_invalid_regex;
    default: return internal_error(origin);
    }
}

bool is_system_or_generic(const boost::system::error_category& category) noexcept
{
    return category == boost::system::system_category() || category == generic();
}

// Faults of the platform, known by their meaning rather than their number:
// errno conditions (for system and generic codes, and for any category that
// declares itself equivalent to them) and Asio's name-resolution errors.
// Matching foreign categories by bare number would confuse their small values
// with errno values.
std::optional<zdr_error_t> platform_fault_to_api(const boost::system::error_code& ec, std::uint32_t origin) noexcept
{
    if (ec == errc::not_enough_memory) return no_memory_error(origin);
    if (ec == errc::invalid_argument) return zdr_e_invalid_argument;
    if (ec == errc::network_reset || ec == errc::connection_reset) return zdr_e_connection_reset;
    if (ec == errc::not_connected) return zdr_e_not_connected;
    if (ec == errc::timed_out) return zdr_e_timeout;
    if (ec == errc::connection_refused) return zdr_e_connection_refused;
    if (ec == boost::asio::error::host_not_found || ec == boost::asio::error::host_not_found_try_again)
        return zdr_e_host_not_found;
    return std::nullopt;
}

// The default condition's number alone decides, whatever its category.
std::optional<zdr_error_t> default_condition_to_api(const boost::system::error_code& ec, std::uint32_t origin) noexcept
{
    switch (ec.category().default_error_condition(ec.value()).value()) {
    case EAGAIN: return zdr_e_try_again;
    case ENOMEM: return no_memory_error(origin);
    case EBUSY: return zdr_e_resource_locked;
    case EINVAL: return zdr_e_invalid_argument;
    case EDOM: return internal_error(origin);
    case ECONNABORTED: return zdr_e_connection_reset;
    case ENOTSUP: return zdr_e_not_implemented;
    default: return std::nullopt;
    }
}

zdr_error_t foreign_to_api(const boost::system::error_code& ec, std::uint32_t origin) noexcept
{
    if (auto code = platform_fault_to_api(ec, origin)) return *code;
    if (auto code = default_condition_to_api(ec, origin)) return *code;
    return is_system_or_generic(ec.category()) ? system_error(origin) : internal_error(origin);
}

zdr_error_t system_to_api(const boost::system::error_code& ec, std::uint32_t origin) noexcept
{
    if (ec == errc::no_space_on_device) return zdr_e_no_space_left;
    if (ec == errc::timed_out || ec == errc::operation_canceled) return zdr_e_timeout;
    if (ec == errc::function_not_supported || ec == errc::not_supported) return zdr_e_not_implemented;
    if (ec == errc::interrupted) return zdr_e_interrupted;
    // Asynchronous I/O still pending or not yet complete counts as a time-out
    // (an aborted operation is operation_canceled above).
    if (ec == errc::operation_in_progress || ec == errc::connection_already_in_progress) return zdr_e_timeout;
    // On Linux the system category holds errno values too.
    set_last_error_from_errno(ec.value());
    return foreign_to_api(ec, origin);
}

} // namespace

zdr_error_t to_api_error(const boost::system::error_code& ec, std::uint32_t origin) noexcept
{
    if (!ec.failed()) return zdr_e_ok;

    const auto& category = ec.category();
    const int row = row_of(ec.value());
    if (category == network::network_category()) return network_to_api(row, origin);
    if (category == chord::chord_category()) return chord_to_api(row, origin);
    if (category == kernel::kernel_category()) return kernel_to_api(row, origin);
    if (category == persistence::persistence_category()) return persistence_to_api(row, origin);
    if (category == protocol::protocol_category()) return protocol_to_api(row, origin);
    if (category == serialization::serialization_category()) return zdr_e_invalid_reply;
    if (category == client::client_category()) return client_to_api(row, origin);
    if (category == query::query_category()) return query_to_api(row, origin);
    if (category == crypto::crypto_category()) {
        switch (row) {
        case 1: return zdr_e_invalid_crypto_key;
        case 2:
        case 3: return zdr_e_login_failed;
        case 4: return internal_error(origin);
        default: return foreign_to_api(ec, origin);
        }
    }
    if (is_system_or_generic(category)) return system_to_api(ec, origin);
    return foreign_to_api(ec, origin);
}

// ---------------------------------------------------------------- from_api_error

boost::system::error_code from_api_error(zdr_error_t code) noexcept
{
    using boost::system::error_code;
    const auto generic_code = [](errc::errc_t e) { return errc::make_error_code(e); };
    const auto system_code = [](int e) { return error_code{e, boost::system::system_category()}; };

    switch (code) {
    case zdr_e_ok:
    case zdr_e_ok_created: return {};

    case zdr_e_unmatched_content: return kernel::error::content_mismatch;
    case zdr_e_element_not_found: return kernel::error::element_not_found;
    case zdr_e_element_already_exists: return kernel::error::element_already_exists;
    case zdr_e_tag_already_set: return kernel::error::tag_already_set;
    case zdr_e_tag_not_set: return kernel::error::tag_not_set;
    case zdr_e_alias_not_found: return kernel::error::entry_not_found;
    case zdr_e_alias_already_exists: return kernel::error::entry_already_exists;
    case zdr_e_incompatible_type: return kernel::error::incompatible_type;
    case zdr_e_container_empty: return kernel::error::container_empty;
    case zdr_e_container_full: return kernel::error::container_full;
    case zdr_e_overflow: return kernel::error::overflow;
    case zdr_e_underflow: return kernel::error::underflow;
    case zdr_e_column_not_found: return kernel::error::column_not_found;
    case zdr_e_conflict: return kernel::error::conflict;
    case zdr_e_resource_locked: return kernel::error::write_protected;
    case zdr_e_operation_disabled: return kernel::error::disabled;
    case zdr_e_operation_not_permitted:
    case zdr_e_access_denied: return kernel::error::access_denied;
    case zdr_e_out_of_bounds: return kernel::error::out_of_bounds;
    case zdr_e_entry_too_large: return kernel::error::entry_too_large;
    case zdr_e_unknown_user: return kernel::error::unknown_user;
    case zdr_e_internal_local: return kernel::error::internal;
    case zdr_e_clock_skew: return kernel::error::clock_skew;
    case zdr_e_login_failed: return kernel::error::login_failed;
    case zdr_e_async_pipe_full: return kernel::error::async_pipeline_full;
    case zdr_e_system_remote: return kernel::error::remote_system_error;
    case zdr_e_internal_remote: return kernel::error::internal;

    case zdr_e_iterator_end: return client::error::iterator_end;
    case zdr_e_skipped: return client::error::skipped;
    case zdr_e_transaction_partially_failed: return client::error::transaction_partially_failed;
    case zdr_e_query_too_complex: return client::error::query_too_complex;
    case zdr_e_partial_failure: return client::error::partial_failure;
    case zdr_e_invalid_handle: return client::error::invalid_handle;
    case zdr_e_reserved_alias: return client::error::reserved_alias;
    case zdr_e_invalid_iterator: return client::error::invalid_iterator;
    case zdr_e_alias_too_long: return client::error::alias_too_long;
    case zdr_e_uninitialized: return client::error::uninitialized;

    case zdr_e_remote_protocol_mismatch: return protocol::error::invalid_header;
    case zdr_e_version_mismatch: return protocol::error::invalid_version;

    case zdr_e_invalid_reply: return serialization::error::inconsistent_result;

    case zdr_e_unstable_cluster: return chord::error::unstable_ring;

    case zdr_e_network_error: return network::error::remote_error;
    case zdr_e_network_inbuf_too_small: return network::error::input_buffer_too_small;

    case zdr_e_invalid_crypto_key: return crypto::error::invalid_key;

    case zdr_e_invalid_query: return query::error::malformed;
    case zdr_e_invalid_regex: return query::error::invalid_regex;

    case zdr_e_quota_exceeded: return persistence::error::quota_exceeded;
    case zdr_e_data_corruption: return persistence::error::data_corrupted;

    case zdr_e_invalid_argument: return generic_code(errc::invalid_argument);
    case zdr_e_no_memory_local:
    case zdr_e_no_memory_remote: return generic_code(errc::not_enough_memory);
    case zdr_e_interrupted: return generic_code(errc::interrupted);
    case zdr_e_not_implemented: return generic_code(errc::function_not_supported);
    case zdr_e_no_space_left: return generic_code(errc::no_space_on_device);

    // Platform faults, as Linux reports them (errno in the system category,
    // name resolution in Asio's netdb category).
    case zdr_e_buffer_too_small: return system_code(ENOBUFS);
    case zdr_e_host_not_found: return boost::asio::error::host_not_found;
    case zdr_e_timeout: return system_code(ETIMEDOUT);
    case zdr_e_connection_reset: return system_code(ECONNRESET);
    case zdr_e_try_again: return system_code(EAGAIN);
    case zdr_e_not_connected: return system_code(ENOTCONN);
    case zdr_e_connection_refused: return system_code(ECONNREFUSED);

    default: return client::error::unknown;
    }
}

// ---------------------------------------------------------------- last error

void set_last_error_from_errno(int errno_value) noexcept
{
    namespace v = sys::last_error_value;
    std::uint32_t value = v::general_failure;
    switch (errno_value) {
    case EPERM:
    case EACCES:
    case EROFS: value = v::access_denied; break;
    case ENOENT: value = v::file_not_found; break;
    case EIO: value = v::io_device_error; break;
    case ENOEXEC: value = v::bad_format; break;
    case EBADF: value = v::invalid_handle; break;
    case EAGAIN: value = v::sharing_violation; break;
    case EBUSY: value = v::lock_violation; break;
    case EEXIST: value = v::file_exists; break;
    case EISDIR: value = v::cannot_make; break;
    case EINVAL:
    case ESPIPE: value = v::seek_error; break;
    case ENFILE:
    case EMFILE: value = v::no_more_files; break;
    case ENOSPC: value = v::disk_full; break;
    case ENOTEMPTY: value = v::directory_not_empty; break;
    default: break;
    }
    sys::set_last_error(value);
}

} // namespace zdr
