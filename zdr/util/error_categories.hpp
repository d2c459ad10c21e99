// Error categories of the library's components and their mapping onto
// result codes.
//
// Inside the library, faults travel as boost::system::error_code values of the
// categories below; they become zdr_error_t result codes (zdr::to_api_error)
// only where they leave through the C API, and result codes become error codes
// again (zdr::from_api_error) where error-code based code receives one.
//
// Every category has a one-byte id under which it is registered, so that an
// error code can travel on the wire as (value, id) and be rebuilt on arrival
// (zdr::util::category_by_id / category_id_of). Values of a category are one
// byte: messages and conversions look only at the low 8 bits of a value, taken
// as a signed byte, and value 0 is "no error" everywhere.
//
//   category                       id  name
//   network_category()              5  "zdr network"
//   chord_category()                6  "zdr chord"
//   kernel_category()               7  "zdr kernel"
//   persistence_category()          8  "zdr persistence"
//   protocol_category()             9  "zdr network" (sic: shares the network name)
//   serialization_category()       10  "zdr serialization"
//   client_category()              12  "zdr client"
//   crypto_category()              13  "zdr crypto"
//   query_category()               14  "zdr query"
//
// Ids 0 to 3 hold Boost.System's generic (0) and system (1-3) categories, id 4
// Asio's miscellaneous category; id 11 is never registered.
//
// Usage: boost::system::error_code ec = zdr::serialization::error::unexpected_eof;
//    or: auto ec = make_error_code(zdr::kernel::error::entry_not_found);
//
// All categories and the registry are made during start-up and are read-only
// afterwards: any thread may use them without a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <system_error>
#include <vector>

#include <boost/system/error_category.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/is_error_code_enum.hpp>

#include "zdr/sys/result_code.hpp"

namespace zdr::util {

class error_category_registry;

// Base of the library's categories: Boost.System's category with the usual
// behaviour (default condition = same value and category, failure = value not
// 0); a derived category supplies only name() and the string message().
class identified_error_category : public boost::system::error_category {
public:
    using boost::system::error_category::message;

    // Stores `category` at `id`, growing the registry with generic entries as
    // needed; only while the entry still holds the generic category, so the
    // first registration of an id wins.
    static void register_category(error_category_registry& registry, std::uint8_t id,
                                  const boost::system::error_category& category);

protected:
    constexpr identified_error_category() noexcept = default;
};

// Categories indexed by their one-byte id.
class error_category_registry {
public:
    // Entries 0 to 4: generic, system, system, system, Asio misc.
    error_category_registry();

    // The process-wide registry, holding the nine library categories. Built
    // during start-up; register nothing in it once threads run (reads take no
    // lock).
    [[nodiscard]] static error_category_registry& global();

    // The generic category when the id lies beyond the registry.
    [[nodiscard]] const boost::system::error_category& by_id(std::size_t id) const noexcept;
    // The smallest id whose entry equals the category, 0 when none does.
    [[nodiscard]] std::uint8_t id_of(const boost::system::error_category& category) const noexcept;
    [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }

private:
    friend class identified_error_category;
    std::vector<const boost::system::error_category*> entries_;
};

// Lookups in the process-wide registry.
[[nodiscard]] const boost::system::error_category& category_by_id(std::size_t id) noexcept;
[[nodiscard]] std::uint8_t category_id_of(const boost::system::error_category& category) noexcept;

} // namespace zdr::util

// One namespace per component: its value enumeration, its category class,
// accessor and make_error_code.
#define ZDR_DECLARE_ERROR_CATEGORY(ns, category_class, accessor)                                                       \
    namespace zdr::ns {                                                                                                \
    class category_class final : public zdr::util::identified_error_category {                                         \
    public:                                                                                                            \
        constexpr category_class() noexcept = default;                                                                 \
        using zdr::util::identified_error_category::message;                                                           \
        const char* name() const noexcept override;                                                                    \
        std::string message(int value) const override;                                                                 \
    };                                                                                                                 \
    [[nodiscard]] const boost::system::error_category& accessor() noexcept;                                            \
    [[nodiscard]] inline boost::system::error_code make_error_code(error e) noexcept                                   \
    {                                                                                                                  \
        return {static_cast<int>(e), accessor()};                                                                      \
    }                                                                                                                  \
    }                                                                                                                  \
    template <>                                                                                                        \
    struct boost::system::is_error_code_enum<zdr::ns::error> {                                                         \
        static constexpr bool value = true;                                                                            \
    };

namespace zdr::network {
enum class error : std::uint8_t {
    none = 0,
    session_timeout = 1,        // "session has been forcefully terminated (time out)"
    session_reset = 2,          // "session has been forcefully reseted (reconnection)"
    session_closed = 3,         // "session gracefully closed by peer"
    spurious_data = 4,          // "spurious data detected"
    data_corrupted = 5,         // "the network data has been corrupted"
    reply_delayed = 6,          // "the network reply has been delayed"
    input_buffer_too_small = 7, // "the network input buffer is too small to complete the operation"
    remote_error = 8,           // (default message)
};
} // namespace zdr::network
ZDR_DECLARE_ERROR_CATEGORY(network, network_error_category, network_category)

namespace zdr::chord {
enum class error : std::uint8_t {
    none = 0,
    unstable_ring = 1,        // "ring is unstable - retry later"
    wrong_peer = 2,           // "a request was sent to the wrong peer"
    topology_mismatch = 3,    // "the ring topology does not match the client's topology"
    unexpected_reply = 4,     // "unexpected reply from the remote node"
    internal = 5,             // "internal error"
    not_implemented = 6,      // "the requested chord operation is not implemented"
    logic_error = 7,          // "the chord algorithm stopped as it encountered a logic error"
    node_not_found = 8,       // "the requested node could not be found"
    already_in_progress = 9,  // "the chord operation is already in progress"
    duplicate_broadcast = 10, // "the chord broadcast requested generated a duplicate"
    duplicate_node_id = 11,   // "a duplicate node id has been found on the ring"
    disabled = 12,            // "the chord operation cannot be performed because it has been disabled"
    remote_error = 13,        // (default message)
};
} // namespace zdr::chord
ZDR_DECLARE_ERROR_CATEGORY(chord, chord_error_category, chord_category)

namespace zdr::kernel {
enum class error : std::uint8_t {
    none = 0,
    entry_not_found = 1,
    entry_already_exists = 2,
    conflict = 3,
    not_implemented = 4,
    already_evicted = 5,
    unexpected_value = 6,
    internal = 7,
    out_of_bounds = 8,
    write_protected = 9,
    content_mismatch = 10,
    prefix_too_short = 11,
    incompatible_type = 12,
    container_empty = 13,
    container_full = 14,
    element_not_found = 15,
    element_already_exists = 16,
    overflow = 17,
    underflow = 18,
    tag_already_set = 19,
    tag_not_set = 20,
    entry_too_large = 21,
    disabled = 22,
    invalid_message_id = 23,
    clock_skew = 24,
    access_denied = 25,
    login_failed = 26,
    column_not_found = 27,
    unknown_user = 28,
    async_pipeline_full = 29,
    remote_system_error = 30, // (default message)
};
} // namespace zdr::kernel
ZDR_DECLARE_ERROR_CATEGORY(kernel, kernel_error_category, kernel_category)

namespace zdr::persistence {
enum class error : std::uint8_t {
    none = 0,
    entry_not_found = 1,
    data_corrupted = 2,
    not_supported = 3,
    invalid_argument = 4,
    io_error = 5,
    entry_expired = 6,
    busy = 7,
    timeout = 8,
    io_aborted = 9,
    io_incomplete = 10,
    quota_exceeded = 11,
    entry_already_exists = 12,
    volume_too_small = 13,
    entry_too_large = 14,
    incompatible_type = 15,
    iterator_end = 16,
    remote_error = 17, // (default message)
};
} // namespace zdr::persistence
ZDR_DECLARE_ERROR_CATEGORY(persistence, persistence_error_category, persistence_category)

namespace zdr::protocol {
enum class error : std::uint8_t {
    none = 0,
    invalid_version = 1,      // "invalid protocol version"
    not_implemented = 2,      // "the requested operation is not implemented"
    invalid_header = 3,       // "the packet header is invalid"
    remote_error = 4,         // (default message)
    compression_failed = 5,   // "compression error"
    decompression_failed = 6, // "decompression error"
};
} // namespace zdr::protocol
ZDR_DECLARE_ERROR_CATEGORY(protocol, protocol_error_category, protocol_category)

namespace zdr::serialization {
enum class error : std::uint8_t {
    none = 0,
    unexpected_byte = 1,     // "unexpected byte during unmarshaling"
    unexpected_eof = 2,      // "unexpected end of input stream during unmarshaling"
    inconsistent_result = 3, // "unmarshaling produced an inconsistent result"
    unsupported_type = 4,    // "serialization for this type is unsupported"
    too_large = 5,           // "the data to (de)serialize is too large"
};
} // namespace zdr::serialization
ZDR_DECLARE_ERROR_CATEGORY(serialization, serialization_error_category, serialization_category)

namespace zdr::client {
enum class error : std::uint8_t {
    none = 0,
    unexpected_future_status = 1,
    buffer_too_small = 2,
    invalid_handle = 3,
    reserved_alias = 4,
    invalid_iterator = 5,
    skipped = 6,
    transaction_partially_failed = 7,
    iterator_end = 8,
    alias_too_long = 9,
    query_too_complex = 10,
    uninitialized = 11,
    partial_failure = 12,
    unsupported = 13,
    unknown = 14, // (default message); what an unmapped result code becomes
};
} // namespace zdr::client
ZDR_DECLARE_ERROR_CATEGORY(client, client_error_category, client_category)

namespace zdr::crypto {
enum class error : std::uint8_t {
    none = 0,
    invalid_key = 1,           // "the provided cryptographic key is invalid"
    authentication_failed = 2, // "authentication failed"
    security_disabled = 3,     // "a secure channel could not be established because security is disabled"
    internal = 4,              // (default message)
};
} // namespace zdr::crypto
ZDR_DECLARE_ERROR_CATEGORY(crypto, crypto_error_category, crypto_category)

namespace zdr::query {
enum class error : std::uint8_t {
    none = 0,
    malformed = 1,          // "the query is malformed"
    invalid_expression = 2, // "the query expression is invalid"
    internal = 3,           // (default message)
    invalid_regex = 4,      // "the regular expression is invalid"
    invalid_query = 5,      // "the query is invalid"
};
} // namespace zdr::query
ZDR_DECLARE_ERROR_CATEGORY(query, query_error_category, query_category)

#undef ZDR_DECLARE_ERROR_CATEGORY

namespace zdr {

// `origin` says where a fault that carries no location of its own is counted:
// zdr_e_origin_system_local (0xe0000000) means local, anything else remote.
// Never throws. Side effects: may set the thread's last-error value
// (zdr::sys::last_error) and, for network::error::reply_delayed, logs one
// error record.
[[nodiscard]] zdr_error_t to_api_error(const boost::system::error_code& ec, std::uint32_t origin) noexcept;

// A standard library code (a file call's errno) read in `category`, the
// system's or the generic errno space as the caller chose, then as above.
[[nodiscard]] zdr_error_t to_api_error(const std::error_code& ec, const boost::system::error_category& category,
                                       std::uint32_t origin) noexcept;

// The error code for a result code; unmapped codes give client::error::unknown.
[[nodiscard]] boost::system::error_code from_api_error(zdr_error_t code) noexcept;

// True for a node's "no such entry", whether the kernel or the persistence
// layer reported it.
[[nodiscard]] bool is_entry_not_found(const boost::system::error_code& ec) noexcept;

// Sets the thread's last-error value (zdr::sys::set_last_error) from an errno
// value; see zdr/sys/last_error.hpp for the values.
void set_last_error_from_errno(int errno_value) noexcept;

} // namespace zdr
