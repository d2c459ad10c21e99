/*
 * Converts between Boost error codes and the C API's zdr_error_t in both directions, and gives the
 * library's own categories their messages and numeric ids. to_api_error takes a failed code to its
 * category's table or, for a category without one, through errno conditions to a fallback chosen
 * by the call's origin. from_api_error searches a separate list and is not an exact inverse. The
 * category objects are constants and the id registry is filled once, on first use; some
 * conversions to a C code also set the last error as a side effect.
 */
#include "zdr/util/error_categories.hpp"

#include <cerrno>
#include <span>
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

// Only the exact local value counts as local; any other origin, an unknown one included, takes the
// remote code in the three helpers below.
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

// The position in entries_ is the id. Slots 0 to 4 are preset: 0 is generic, 1 to 3 are the system
// category and 4 is Asio's misc category, so the library's own ids can start at 5.
error_category_registry::error_category_registry()
    : entries_{&boost::system::generic_category(), &boost::system::system_category(), &boost::system::system_category(),
               &boost::system::system_category(), &boost::asio::error::get_misc_category()}
{}

// The first registration of an id wins, because a slot is replaced only while it still holds the
// generic category. A later call for a taken id, such as 2, changes nothing and reports nothing.
// Only the address is kept, so the category must live as long as the registry.
void identified_error_category::register_category(error_category_registry& registry, std::uint8_t id,
                                                  const boost::system::error_category& category)
{
    auto& entries = registry.entries_;
    // Growing fills any gap with the generic category, so no slot is ever a null pointer: when id
    // 12 follows id 10, 11 entries become 13 and slot 11 reads as generic.
    if (entries.size() < std::size_t{id} + 1) entries.resize(std::size_t{id} + 1, &generic());
    if (*entries[id] == generic()) entries[id] = &category;
}

// An id past the end reads as generic instead of failing. With the 15 slots that global() builds,
// that is any id from 15 up.
const boost::system::error_category& error_category_registry::by_id(std::size_t id) const noexcept
{
    return id < entries_.size() ? *entries_[id] : generic();
}

// The lowest matching id is returned, so the system category gives 1 although it also fills slots
// 2 and 3. A result of 0 means either the generic category or one that is not registered; the
// caller cannot tell which.
std::uint8_t error_category_registry::id_of(const boost::system::error_category& category) const noexcept
{
    // The limit of 0xff keeps the narrowing cast exact: a slot 256 would otherwise come back as id
    // 0.
    for (std::size_t id = 0; id < entries_.size() && id <= 0xff; ++id)
        if (*entries_[id] == category) return static_cast<std::uint8_t>(id);
    return 0;
}

error_category_registry& error_category_registry::global()
{
    // A local static is initialised once even when threads race to it, and it is ready for
    // whichever unit's initialiser asks first. Neither registration nor lookup takes a lock, so a
    // category registered after threads have started would need synchronisation of its own.
    static error_category_registry registry = [] {
        error_category_registry r;
        using base = identified_error_category;
        // by_id and id_of exchange these numbers, so changing one changes which category a stored
        // or transmitted id stands for. Id 11 is not assigned and resolves to generic.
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

// Each category object is constant-initialised, so the registry and other static initialisers can
// use its address before any dynamic initialisation of this unit has run. Boost compares
// categories by id or address and not by name, so the name shared by the network and protocol
// categories does not make them equal.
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

// ---------------------------------------------------------------- tables
//
// One table per category: each row's message and the C code it maps to.
// Rows without a message print the category's unknown message; rows the
// table does not hold take its unknown message and its unknown rule.

namespace {

// Tells table_to_api how to reach the result. Only code, delayed_reply and remote_io_fault return
// the code stored beside the rule; internal_by_origin and foreign ignore it, which is why zdr_e_ok
// can stand next to them without a failure ever reading as success.
enum class api_rule : std::uint8_t {
    code,               // the row's code
    internal_by_origin, // the internal error of the call's origin
    delayed_reply,      // logged: the remote should never report it to a client
    remote_io_fault,    // the last error becomes an I/O device error
    foreign,            // as a code of an unknown category
};

// The number in row is matched against the signed low byte from row_of, so only -128 to 127 can
// ever match. A null message still makes a known row: its own code and rule apply, and just the
// text falls back to the table's unknown message.
struct error_row {
    int row;
    const char* message;
    zdr_error_t code;
    api_rule rule = api_rule::code;
};

// The unknown members serve values that have no row. The rows are a view of a constexpr array with
// static storage, so a table can be handed around by pointer.
struct error_table {
    const char* unknown_message;
    std::span<const error_row> rows;
    zdr_error_t unknown_code;
    api_rule unknown_rule = api_rule::code;
};

// Value 8 and value 9 print the same text, "unknown network error", but convert differently: 8 has
// a row and gives zdr_e_internal_remote, while 9 has none and gives the table's
// zdr_e_network_error.
constexpr error_row network_rows[] = {
    {1, "session has been forcefully terminated (time out)", zdr_e_timeout},
    {2, "session has been forcefully reseted (reconnection)", zdr_e_connection_reset},
    {3, "session gracefully closed by peer", zdr_e_connection_reset},
    {4, "spurious data detected", zdr_e_invalid_reply},
    {5, "the network data has been corrupted", zdr_e_invalid_reply},
    {6, "the network reply has been delayed", zdr_e_internal_remote, api_rule::delayed_reply},
    {7, "the network input buffer is too small to complete the operation", zdr_e_network_inbuf_too_small},
    {8, nullptr, zdr_e_internal_remote},
};
constexpr error_table network_table{"unknown network error", network_rows, zdr_e_network_error};

// Rows 5, 7, 9, 10 and 13 give the remote internal error even for a call of local origin. Only a
// value without a row, such as 14, lets the origin choose between the local and the remote code.
constexpr error_row chord_rows[] = {
    {1, "ring is unstable - retry later", zdr_e_unstable_cluster},
    {2, "a request was sent to the wrong peer", zdr_e_unstable_cluster},
    {3, "the ring topology does not match the client's topology", zdr_e_unstable_cluster},
    {4, "unexpected reply from the remote node", zdr_e_invalid_reply},
    {5, "internal error", zdr_e_internal_remote},
    {6, "the requested chord operation is not implemented", zdr_e_not_implemented},
    {7, "the chord algorithm stopped as it encountered a logic error", zdr_e_internal_remote},
    {8, "the requested node could not be found", zdr_e_unstable_cluster},
    {9, "the chord operation is already in progress", zdr_e_internal_remote},
    {10, "the chord broadcast requested generated a duplicate", zdr_e_internal_remote},
    {11, "a duplicate node id has been found on the ring", zdr_e_invalid_argument},
    {12, "the chord operation cannot be performed because it has been disabled", zdr_e_operation_disabled},
    {13, nullptr, zdr_e_internal_remote},
};
constexpr error_table chord_table{"unknown chord error", chord_rows, zdr_e_ok, api_rule::internal_by_origin};

// Several rows can share one C code, so the code alone does not lead back to the row: 5, 7 and 30
// all give zdr_e_internal_remote, and 4 gives the same zdr_e_not_implemented as row 6 of the chord
// table.
constexpr error_row kernel_rows[] = {
    {1, "the entry was not found", zdr_e_alias_not_found},
    {2, "the entry already exists", zdr_e_alias_already_exists},
    {3, "the operation has been aborted because it conflicts with another", zdr_e_conflict},
    {4, "the operation is not implemented", zdr_e_not_implemented},
    {5, "the entry is already evicted", zdr_e_internal_remote},
    {6, "unexpected value", zdr_e_data_corruption},
    {7, "internal kernel error", zdr_e_internal_remote},
    {8, "index out of bounds", zdr_e_out_of_bounds},
    {9, "the kernel is currently write protected", zdr_e_resource_locked},
    {10, "the content does not match", zdr_e_unmatched_content},
    {11, "the prefix is too short", zdr_e_invalid_argument},
    {12, "the entry type is incompatible with this operation", zdr_e_incompatible_type},
    {13, "the container is empty", zdr_e_container_empty},
    {14, "the container is full", zdr_e_container_full},
    {15, "the element was not found", zdr_e_element_not_found},
    {16, "the element already exists", zdr_e_element_already_exists},
    {17, "the operation provokes overflow", zdr_e_overflow},
    {18, "the operation provokes underflow", zdr_e_underflow},
    {19, "the entry is already tagged with the given tag", zdr_e_tag_already_set},
    {20, "the entry is not tagged with the given tag", zdr_e_tag_not_set},
    {21, "the entry is larger than the allowed limit on this node", zdr_e_entry_too_large},
    {22, "the kernel operation cannot be performed because it has been disabled", zdr_e_operation_disabled},
    {23, "unknown or invalid message ID", zdr_e_remote_protocol_mismatch},
    {24, "a clock skew is preventing the operation from completing successfully", zdr_e_clock_skew},
    {25, "access to the entry has been denied", zdr_e_access_denied},
    {26, "login failed for the user", zdr_e_login_failed},
    {27, "the timeseries does not contain this column", zdr_e_column_not_found},
    {28, "unknown user", zdr_e_unknown_user},
    {29, "the asynchronous write pipeline is full", zdr_e_async_pipe_full},
    {30, nullptr, zdr_e_internal_remote},
};
constexpr error_table kernel_table{"unknown kernel error", kernel_rows, zdr_e_ok, api_rule::internal_by_origin};

// Row 5 is the one row here with a side effect: besides returning zdr_e_system_remote it sets the
// last error to an I/O device error, so a caller that reads the last error finds the device fault
// there.
constexpr error_row persistence_rows[] = {
    {1, "the entry was not found on the disk", zdr_e_alias_not_found},
    {2, "persisted data is corrupted", zdr_e_data_corruption},
    {3, "the operation is not supported", zdr_e_not_implemented},
    {4, "invalid argument", zdr_e_invalid_argument},
    {5, "I/O error", zdr_e_system_remote, api_rule::remote_io_fault},
    {6, "the persisted entry expired", zdr_e_internal_remote},
    {7, "the persistence layer is busy", zdr_e_try_again},
    {8, "the persistence layer timed out", zdr_e_timeout},
    {9, "the I/O operation has been aborted", zdr_e_internal_remote},
    {10, "incomplete I/O operation", zdr_e_internal_remote},
    {11, "disk quota exceeded", zdr_e_quota_exceeded},
    {12, "the persisted entry already exists", zdr_e_alias_already_exists},
    {13, "the volume is too small", zdr_e_internal_remote},
    {14, "the entry to store is too large", zdr_e_entry_too_large},
    {15, "the operation is incompatible with the entry type", zdr_e_incompatible_type},
    {16, "the iterator has reached the end", zdr_e_iterator_end},
    {17, nullptr, zdr_e_internal_remote},
};
constexpr error_table persistence_table{"unknown persistence error", persistence_rows, zdr_e_ok,
                                        api_rule::internal_by_origin};

// The row without a message is in the middle here, not at the end: 4 prints "unknown error", while
// 5 and 6 have texts of their own. Those two give the local internal error whatever the origin is.
constexpr error_row protocol_rows[] = {
    {1, "invalid protocol version", zdr_e_version_mismatch},
    {2, "the requested operation is not implemented", zdr_e_not_implemented},
    {3, "the packet header is invalid", zdr_e_remote_protocol_mismatch},
    {4, nullptr, zdr_e_internal_remote},
    {5, "compression error", zdr_e_internal_local},
    {6, "decompression error", zdr_e_internal_local},
};
constexpr error_table protocol_table{"unknown error", protocol_rows, zdr_e_ok, api_rule::internal_by_origin};

constexpr error_row serialization_rows[] = {
    {1, "unexpected byte during unmarshaling", zdr_e_invalid_reply},
    {2, "unexpected end of input stream during unmarshaling", zdr_e_invalid_reply},
    {3, "unmarshaling produced an inconsistent result", zdr_e_invalid_reply},
    {4, "serialization for this type is unsupported", zdr_e_invalid_reply},
    {5, "the data to (de)serialize is too large", zdr_e_invalid_reply},
};
// Known and unknown values all convert to zdr_e_invalid_reply; the rows differ only in their
// messages.
constexpr error_table serialization_table{"unknown serialization error", serialization_rows, zdr_e_invalid_reply};

// Row 14 is fixed to the local internal error, while a value without a row, such as 15, follows
// the origin and becomes the remote one for a remote call.
constexpr error_row client_rows[] = {
    {1, "got a future with unexpected status", zdr_e_internal_local},
    {2, "The provided buffer is too small.", zdr_e_buffer_too_small},
    {3, "The handle is invalid.", zdr_e_invalid_handle},
    {4, "The alias or prefix is reserved.", zdr_e_reserved_alias},
    {5, "The iterator is invalid", zdr_e_invalid_iterator},
    {6, "This operation has been skipped because of an error that occurred in another operation.", zdr_e_skipped},
    {7, "An unrecoverable error occurred while committing or rollbacking the transaction.",
     zdr_e_transaction_partially_failed},
    {8, "The iterator reached the end of the collection.", zdr_e_iterator_end},
    {9, "The alias or prefix is too long.", zdr_e_alias_too_long},
    {10, "The query has been refused as it would result in excessive server load.", zdr_e_query_too_complex},
    {11, "Uninitialized error variable.", zdr_e_uninitialized},
    {12, "The query partially failed.", zdr_e_partial_failure},
    {13, "The operation is unsupported", zdr_e_operation_not_permitted},
    {14, nullptr, zdr_e_internal_local},
};
constexpr error_table client_table{"unknown client error", client_rows, zdr_e_ok, api_rule::internal_by_origin};

// Rows 2 and 3 both surface as a failed login, so only the message tells disabled security from a
// refused authentication.
constexpr error_row crypto_rows[] = {
    {1, "the provided cryptographic key is invalid", zdr_e_invalid_crypto_key},
    {2, "authentication failed", zdr_e_login_failed},
    {3, "a secure channel could not be established because security is disabled", zdr_e_login_failed},
    {4, nullptr, zdr_e_ok, api_rule::internal_by_origin},
};
// Values without a row are treated like those of a category that has no table. Value 4 goes
// straight to the internal error of the origin, but value 5 is first tried against the errno
// conditions in foreign_to_api.
constexpr error_table crypto_table{"unknown error", crypto_rows, zdr_e_ok, api_rule::foreign};

// There is no row 3: that value prints "unknown query error" and converts to the internal error of
// the call's origin.
constexpr error_row query_rows[] = {
    {1, "the query is malformed", zdr_e_invalid_query},
    {2, "the query expression is invalid", zdr_e_invalid_query},
    {4, "the regular expression is invalid", zdr_e_invalid_regex},
    {5, "the query is invalid", zdr_e_invalid_query},
};
constexpr error_table query_table{"unknown query error", query_rows, zdr_e_ok, api_rule::internal_by_origin};

// A linear search over at most 30 rows, so their order is free and the numbers may have gaps. Were
// a number listed twice, the first row would win. Null means the caller must use the table's
// unknown members.
const error_row* find_row(const error_table& t, int row) noexcept
{
    for (const error_row& r : t.rows)
        if (r.row == row) return &r;
    return nullptr;
}

// Shared by the message() overrides of all nine categories. With the network table, 257 reduces to
// 1 and prints the time-out text; 0 has no row in any table, so the message of a success value is
// the unknown one.
std::string message_of(const error_table& t, int value)
{
    const error_row* r = find_row(t, row_of(value));
    return r != nullptr && r->message != nullptr ? r->message : t.unknown_message;
}

} // namespace

std::string network::network_error_category::message(int value) const { return message_of(network_table, value); }
std::string chord::chord_error_category::message(int value) const { return message_of(chord_table, value); }
std::string kernel::kernel_error_category::message(int value) const { return message_of(kernel_table, value); }
std::string persistence::persistence_error_category::message(int value) const
{
    return message_of(persistence_table, value);
}
std::string protocol::protocol_error_category::message(int value) const { return message_of(protocol_table, value); }
std::string serialization::serialization_error_category::message(int value) const
{
    return message_of(serialization_table, value);
}
std::string client::client_error_category::message(int value) const { return message_of(client_table, value); }
std::string crypto::crypto_error_category::message(int value) const { return message_of(crypto_table, value); }
std::string query::query_error_category::message(int value) const { return message_of(query_table, value); }

// ---------------------------------------------------------------- to_api_error

namespace {

// On Linux both categories carry errno numbers, so to_api_error sends both through system_to_api,
// and foreign_to_api ends in the system error for them instead of the internal one.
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
    // Comparing with an errc value asks the categories whether the code is equivalent to that
    // condition, so an ENOMEM in the system category matches although errc belongs to the generic
    // one.
    if (ec == errc::not_enough_memory) return no_memory_error(origin);
    if (ec == errc::invalid_argument) return zdr_e_invalid_argument;
    if (ec == errc::network_reset || ec == errc::connection_reset) return zdr_e_connection_reset;
    if (ec == errc::not_connected) return zdr_e_not_connected;
    if (ec == errc::timed_out) return zdr_e_timeout;
    if (ec == errc::connection_refused) return zdr_e_connection_refused;
    // Unlike the errc values above, these are error codes and not conditions: they match only
    // Asio's own category and number, so an errno with the same small number is not mistaken for a
    // name-resolution failure.
    if (ec == boost::asio::error::host_not_found || ec == boost::asio::error::host_not_found_try_again)
        return zdr_e_host_not_found;
    // Empty means no verdict, which lets foreign_to_api go on to its next step; it does not mean
    // success.
    return std::nullopt;
}

// The default condition's number alone decides, whatever its category.
std::optional<zdr_error_t> default_condition_to_api(const boost::system::error_code& ec, std::uint32_t origin) noexcept
{
    // For a system code holding a known errno, the default condition is the generic one with the
    // same number, so EBUSY arrives here unchanged and gives zdr_e_resource_locked. Out-of-memory
    // and invalid-argument codes of the system and generic categories have already been answered
    // by platform_fault_to_api.
    switch (ec.category().default_error_condition(ec.value()).value()) {
    case EAGAIN: return zdr_e_try_again;
    case ENOMEM: return no_memory_error(origin);
    case EBUSY: return zdr_e_resource_locked;
    case EINVAL: return zdr_e_invalid_argument;
    case EDOM: return internal_error(origin);
    case ECONNABORTED: return zdr_e_connection_reset;
    // Linux gives EOPNOTSUPP the same number as ENOTSUP, so this case covers both; a second label
    // for it would be a duplicate and would not compile there.
    case ENOTSUP: return zdr_e_not_implemented;
    default: return std::nullopt;
    }
}

// The steps go from the most to the least specific: equivalence by meaning, then the default
// condition's number, then a catch-all by origin. An EPERM of the system category passes the first
// two and ends as the system error; an unmatched value of another category ends as the internal
// error.
zdr_error_t foreign_to_api(const boost::system::error_code& ec, std::uint32_t origin) noexcept
{
    if (auto code = platform_fault_to_api(ec, origin)) return *code;
    if (auto code = default_condition_to_api(ec, origin)) return *code;
    return is_system_or_generic(ec.category()) ? system_error(origin) : internal_error(origin);
}

zdr_error_t system_to_api(const boost::system::error_code& ec, std::uint32_t origin) noexcept
{
    // The returns from here down to the pending-I/O test leave the last error untouched. A full
    // disk is therefore reported through zdr_e_no_space_left alone, without disk_full being set.
    if (ec == errc::no_space_on_device) return zdr_e_no_space_left;
    // A cancelled operation is reported as a time-out, so the C caller cannot tell the two apart.
    if (ec == errc::timed_out || ec == errc::operation_canceled) return zdr_e_timeout;
    if (ec == errc::function_not_supported || ec == errc::not_supported) return zdr_e_not_implemented;
    if (ec == errc::interrupted) return zdr_e_interrupted;
    // Asynchronous I/O still pending or not yet complete counts as a time-out
    // (an aborted operation is operation_canceled above).
    if (ec == errc::operation_in_progress || ec == errc::connection_already_in_progress) return zdr_e_timeout;
    // On Linux the system category holds errno values too.
    set_last_error_from_errno(ec.value());
    // The last error has been set by now, even when a specific code follows: EAGAIN leaves
    // sharing_violation there and returns zdr_e_try_again, while EPERM leaves access_denied and
    // returns the system error of the origin.
    return foreign_to_api(ec, origin);
}

// The C code of a value of a category with a table.
zdr_error_t table_to_api(const error_table& t, const boost::system::error_code& ec, std::uint32_t origin) noexcept
{
    // The value is reduced to its low byte as it is for messages, so text and code come from the
    // same row. Value 256 counts as failed but reduces to 0, which has no row, and so takes the
    // unknown code and rule.
    const error_row* r = find_row(t, row_of(ec.value()));
    const zdr_error_t code = r != nullptr ? r->code : t.unknown_code;
    switch (r != nullptr ? r->rule : t.unknown_rule) {
    case api_rule::code: return code;
    case api_rule::internal_by_origin: return internal_error(origin);
    case api_rule::delayed_reply: log_unexpected_delay(); return code;
    case api_rule::remote_io_fault: sys::set_last_error(sys::last_error_value::io_device_error); return code;
    case api_rule::foreign: return foreign_to_api(ec, origin);
    }
    // Every enumerator returns inside the switch, so this line serves only a value outside them. A
    // new api_rule needs a case of its own above, or it would end here as an internal error.
    return internal_error(origin);
}

// Null sends the caller on to the system or foreign path. A new category with a table has to be
// added here as well as to the registry; otherwise its codes would be converted as foreign ones
// and its rows used for messages only.
const error_table* table_of(const boost::system::error_category& category) noexcept
{
    if (category == network::network_category()) return &network_table;
    if (category == chord::chord_category()) return &chord_table;
    if (category == kernel::kernel_category()) return &kernel_table;
    if (category == persistence::persistence_category()) return &persistence_table;
    if (category == protocol::protocol_category()) return &protocol_table;
    if (category == serialization::serialization_category()) return &serialization_table;
    if (category == client::client_category()) return &client_table;
    if (category == query::query_category()) return &query_table;
    if (category == crypto::crypto_category()) return &crypto_table;
    return nullptr;
}

} // namespace

zdr_error_t to_api_error(const boost::system::error_code& ec, std::uint32_t origin) noexcept
{
    // This test has to come first: the tables have no row 0, so a success value looked up in one
    // would come back as an error.
    if (!ec.failed()) return zdr_e_ok;
    // The library's own categories are settled by their tables before any errno comparison, so
    // their small numbers are not read as errno values; only the foreign rule of the crypto table
    // leads on to those comparisons.
    if (const error_table* t = table_of(ec.category())) return table_to_api(*t, ec, origin);
    if (is_system_or_generic(ec.category())) return system_to_api(ec, origin);
    return foreign_to_api(ec, origin);
}

// Only the number of the std code is used; its own category is dropped and the given one takes its
// place. The caller must therefore pass the Boost category in which that number has the same
// meaning, such as the system category for an errno.
zdr_error_t to_api_error(const std::error_code& ec, const boost::system::error_category& category,
                         std::uint32_t origin) noexcept
{
    return to_api_error(boost::system::error_code{ec.value(), category}, origin);
}

// ---------------------------------------------------------------- from_api_error
//
// One row per C code that has an error-code form; the codes that mean success
// have none, and any other code reads as the client's unknown error.

namespace {

// An errno value as Linux reports it, in the system category.
enum class platform_errno : int {};

// These two plain overloads win over the template below when the type matches exactly.
// platform_errno needs one because it exists only here and has no make_error_code.
const boost::system::error_category& category_of(platform_errno) noexcept { return boost::system::system_category(); }
const boost::system::error_category& category_of(errc::errc_t) noexcept { return generic(); }
template <typename Enum>
const boost::system::error_category& category_of(Enum) noexcept
{
    // Only the category is wanted, so a zero value of the enumeration will do. make_error_code is
    // found through the namespace of the enumeration, which lets one template serve all the error
    // enumerations in the list.
    return make_error_code(Enum{}).category();
}

// Holds a function that returns the category instead of a reference to it: the accessors are not
// constexpr, so calling them has to wait until a row is used, while the list itself stays a
// compile-time constant.
struct api_error_source {
    zdr_error_t code;
    const boost::system::error_category& (*category)() noexcept;
    int value;

    // The captureless lambda turns into a plain function pointer and remembers only the type of
    // the enumerator; its number goes into value. A row can thus be written as a pair of C code
    // and enumerator, without naming the category.
    template <typename Enum>
    constexpr api_error_source(zdr_error_t c, Enum e) noexcept
        : code{c},
          category{[]() noexcept -> const boost::system::error_category& { return category_of(Enum{}); }},
          value{static_cast<int>(e)}
    {}
};

// Platform faults use the numbers Linux reports (errno in the system
// category, name resolution in Asio's netdb category).
constexpr api_error_source api_error_sources[] = {
    {zdr_e_unmatched_content, kernel::error::content_mismatch},
    {zdr_e_element_not_found, kernel::error::element_not_found},
    {zdr_e_element_already_exists, kernel::error::element_already_exists},
    {zdr_e_tag_already_set, kernel::error::tag_already_set},
    {zdr_e_tag_not_set, kernel::error::tag_not_set},
    {zdr_e_alias_not_found, kernel::error::entry_not_found},
    {zdr_e_alias_already_exists, kernel::error::entry_already_exists},
    {zdr_e_incompatible_type, kernel::error::incompatible_type},
    {zdr_e_container_empty, kernel::error::container_empty},
    {zdr_e_container_full, kernel::error::container_full},
    {zdr_e_overflow, kernel::error::overflow},
    {zdr_e_underflow, kernel::error::underflow},
    {zdr_e_column_not_found, kernel::error::column_not_found},
    {zdr_e_conflict, kernel::error::conflict},
    {zdr_e_resource_locked, kernel::error::write_protected},
    {zdr_e_operation_disabled, kernel::error::disabled},
    {zdr_e_operation_not_permitted, kernel::error::access_denied},
    {zdr_e_access_denied, kernel::error::access_denied},
    {zdr_e_out_of_bounds, kernel::error::out_of_bounds},
    {zdr_e_entry_too_large, kernel::error::entry_too_large},
    {zdr_e_unknown_user, kernel::error::unknown_user},
    {zdr_e_internal_local, kernel::error::internal},
    {zdr_e_clock_skew, kernel::error::clock_skew},
    {zdr_e_login_failed, kernel::error::login_failed},
    {zdr_e_async_pipe_full, kernel::error::async_pipeline_full},
    {zdr_e_system_remote, kernel::error::remote_system_error},
    {zdr_e_internal_remote, kernel::error::internal},
    {zdr_e_iterator_end, client::error::iterator_end},
    {zdr_e_skipped, client::error::skipped},
    {zdr_e_transaction_partially_failed, client::error::transaction_partially_failed},
    {zdr_e_query_too_complex, client::error::query_too_complex},
    {zdr_e_partial_failure, client::error::partial_failure},
    {zdr_e_invalid_handle, client::error::invalid_handle},
    {zdr_e_reserved_alias, client::error::reserved_alias},
    {zdr_e_invalid_iterator, client::error::invalid_iterator},
    {zdr_e_alias_too_long, client::error::alias_too_long},
    {zdr_e_uninitialized, client::error::uninitialized},
    {zdr_e_remote_protocol_mismatch, protocol::error::invalid_header},
    {zdr_e_version_mismatch, protocol::error::invalid_version},
    {zdr_e_invalid_reply, serialization::error::inconsistent_result},
    {zdr_e_unstable_cluster, chord::error::unstable_ring},
    {zdr_e_network_error, network::error::remote_error},
    {zdr_e_network_inbuf_too_small, network::error::input_buffer_too_small},
    {zdr_e_invalid_crypto_key, crypto::error::invalid_key},
    {zdr_e_invalid_query, query::error::malformed},
    {zdr_e_invalid_regex, query::error::invalid_regex},
    {zdr_e_quota_exceeded, persistence::error::quota_exceeded},
    {zdr_e_data_corruption, persistence::error::data_corrupted},
    {zdr_e_invalid_argument, errc::invalid_argument},
    {zdr_e_no_memory_local, errc::not_enough_memory},
    {zdr_e_no_memory_remote, errc::not_enough_memory},
    {zdr_e_interrupted, errc::interrupted},
    {zdr_e_not_implemented, errc::function_not_supported},
    {zdr_e_no_space_left, errc::no_space_on_device},
    {zdr_e_buffer_too_small, platform_errno{ENOBUFS}},
    {zdr_e_host_not_found, boost::asio::error::host_not_found},
    {zdr_e_timeout, platform_errno{ETIMEDOUT}},
    {zdr_e_connection_reset, platform_errno{ECONNRESET}},
    {zdr_e_try_again, platform_errno{EAGAIN}},
    {zdr_e_not_connected, platform_errno{ENOTCONN}},
    {zdr_e_connection_refused, platform_errno{ECONNREFUSED}},
};

} // namespace

boost::system::error_code from_api_error(zdr_error_t code) noexcept
{
    // Both success codes become a default-constructed error code, which has value 0 and does not
    // count as failed. The distinction made by zdr_e_ok_created is lost.
    if (code == zdr_e_ok || code == zdr_e_ok_created) return {};
    // The first row with the code wins, so each code should be listed once. Several codes may
    // share a target: both no-memory codes become errc::not_enough_memory, and on the way back it
    // is the origin given to to_api_error that picks the local or the remote one.
    for (const api_error_source& s : api_error_sources)
        if (s.code == code) return {s.value, s.category()};
    return client::error::unknown;
}

// ---------------------------------------------------------------- last error

void set_last_error_from_errno(int errno_value) noexcept
{
    namespace v = sys::last_error_value;
    // An errno without a case below, 0 included, is recorded as a general failure.
    std::uint32_t value = v::general_failure;
    switch (errno_value) {
    case EPERM:
    case EACCES:
    case EROFS: value = v::access_denied; break;
    case ENOENT: value = v::file_not_found; break;
    case EIO: value = v::io_device_error; break;
    case ENOEXEC: value = v::bad_format; break;
    case EBADF: value = v::invalid_handle; break;
    // EWOULDBLOCK has the same number as EAGAIN on Linux, so a would-block result is recorded as a
    // sharing violation too.
    case EAGAIN: value = v::sharing_violation; break;
    case EBUSY: value = v::lock_violation; break;
    case EEXIST: value = v::file_exists; break;
    case EISDIR: value = v::cannot_make; break;
    // EINVAL shares the seek error with ESPIPE, so after an invalid-argument failure the last
    // error says seek_error, whatever call the errno came from.
    case EINVAL:
    case ESPIPE: value = v::seek_error; break;
    case ENFILE:
    case EMFILE: value = v::no_more_files; break;
    case ENOSPC: value = v::disk_full; break;
    case ENOTEMPTY: value = v::directory_not_empty; break;
    default: break;
    }
    // The value is written on every call, so an earlier last error is always replaced; call this
    // only after a failure.
    sys::set_last_error(value);
}

// An absent entry can be reported by the kernel or by the persistence layer, and both count.
// Category and full value must match exactly, with no reduction to the low byte as in the tables,
// and a missing file reported as ENOENT is not an absent entry.
bool is_entry_not_found(const boost::system::error_code& ec) noexcept
{
    return ec == make_error_code(kernel::error::entry_not_found) ||
           ec == make_error_code(persistence::error::entry_not_found);
}

} // namespace zdr
