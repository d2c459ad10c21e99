/*
 * Checks the conversions between boost error codes and the API's 32-bit error codes in both
 * directions, together with the category registry and the errno mapping behind them. The tables()
 * list holds the expected id, name, messages and codes of the library's own categories, and
 * several tests walk it. Converting to an API code also takes an origin, which decides the result
 * only for faults that have no fixed code. Some conversions also set the last error, which
 * outlives the call, so the tests that read it reset it first.
 */
#include "zdr/util/error_categories.hpp"

#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/system/errc.hpp>
#include <gtest/gtest.h>

#include "zdr/json/error.hpp"
#include "zdr/sys/last_error.hpp"

namespace {

using boost::system::error_category;
using boost::system::error_code;

// The origins passed to to_api_error. Where a result follows the origin, these top bits show in
// it: an internal error is 0xe3000002 for local and 0xf3000002 for remote.
constexpr std::uint32_t local = 0xe0000000u;
constexpr std::uint32_t remote = 0xf0000000u;
// A third origin that gives the same results as remote: an internal error comes out as 0xf3000002
// here too, not with 0xd in front.
constexpr std::uint32_t connection = 0xd0000000u;

// Stands for "0xe3000002 with a local origin, 0xf3000002 otherwise".
constexpr std::uint32_t internal = 1;

// One error value with what it must turn into. A code other than `internal` is expected under all
// three origins.
struct category_row {
    int value;
    const char* message; // null: the category's default message
    std::uint32_t code;  // or `internal`
};

// What the tests expect of one category. The rows include values past the end of the list, and for
// some categories negative ones, to pin what unlisted values give.
struct category_table {
    const char* label;
    // Must return the same object on every call, because the tests compare its address with the
    // one the registry holds.
    const error_category& (*accessor)() noexcept;
    // The id under which the process-wide registry must know this category. Ids are not
    // contiguous: 11 belongs to none of the tables.
    std::uint8_t id;
    // Not unique: network and protocol both use "zdr network", which is why each table also has a
    // label for failure messages.
    std::string_view name;
    std::string_view default_message;
    std::vector<category_row> rows; // "any other" rows use values beyond the list
};

// network value 6 logs and is checked apart (test_error_categories_log.cpp).
const std::vector<category_table>& tables()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for every test.
    static const std::vector<category_table> t{
        {"network",
         zdr::network::network_category,
         5,
         "zdr network",
         "unknown network error",
         {
             {1, "session has been forcefully terminated (time out)", 0xd200000a},
             {2, "session has been forcefully reseted (reconnection)", 0xd200000f},
             {3, "session gracefully closed by peer", 0xd200000f},
             {4, "spurious data detected", 0xa3000031},
             {5, "the network data has been corrupted", 0xa3000031},
             {7, "the network input buffer is too small to complete the operation", 0xe2000046},
             {8, nullptr, 0xf3000002},
             {9, nullptr, 0xd2000047},
             {-1, nullptr, 0xd2000047},
             {127, nullptr, 0xd2000047},
         }},
        {"chord",
         zdr::chord::chord_category,
         6,
         "zdr chord",
         "unknown chord error",
         {
             {1, "ring is unstable - retry later", 0xd2000012},
             {2, "a request was sent to the wrong peer", 0xd2000012},
             {3, "the ring topology does not match the client's topology", 0xd2000012},
             {4, "unexpected reply from the remote node", 0xa3000031},
             {5, "internal error", 0xf3000002},
             {6, "the requested chord operation is not implemented", 0xf3000011},
             {7, "the chord algorithm stopped as it encountered a logic error", 0xf3000002},
             {8, "the requested node could not be found", 0xd2000012},
             {9, "the chord operation is already in progress", 0xf3000002},
             {10, "the chord broadcast requested generated a duplicate", 0xf3000002},
             {11, "a duplicate node id has been found on the ring", 0xc2000018},
             {12, "the chord operation cannot be performed because it has been disabled", 0xb200002e},
             {13, nullptr, 0xf3000002},
             {14, nullptr, internal},
             {40, nullptr, internal},
         }},
        {"kernel",
         zdr::kernel::kernel_category,
         7,
         "zdr kernel",
         "unknown kernel error",
         {
             {1, "the entry was not found", 0xb1000008},
             {2, "the entry already exists", 0xb1000009},
             {3, "the operation has been aborted because it conflicts with another", 0xb200001a},
             {4, "the operation is not implemented", 0xf3000011},
             {5, "the entry is already evicted", 0xf3000002},
             {6, "unexpected value", 0xf3000048},
             {7, "internal kernel error", 0xf3000002},
             {8, "index out of bounds", 0xc1000019},
             {9, "the kernel is currently write protected", 0xb200002d},
             {10, "the content does not match", 0xb000001e},
             {11, "the prefix is too short", 0xc2000018},
             {12, "the entry type is incompatible with this operation", 0xb1000022},
             {13, "the container is empty", 0xb1000023},
             {14, "the container is full", 0xb1000024},
             {15, "the element was not found", 0xb0000025},
             {16, "the element already exists", 0xb0000026},
             {17, "the operation provokes overflow", 0xb1000027},
             {18, "the operation provokes underflow", 0xb1000028},
             {19, "the entry is already tagged with the given tag", 0xb0000029},
             {20, "the entry is not tagged with the given tag", 0xb000002a},
             {21, "the entry is larger than the allowed limit on this node", 0xc200002b},
             {22, "the kernel operation cannot be performed because it has been disabled", 0xb200002e},
             {23, "unknown or invalid message ID", 0xa3000004},
             {24, "a clock skew is preventing the operation from completing successfully", 0xf2000036},
             {25, "access to the entry has been denied", 0xb2000037},
             {26, "login failed for the user", 0xf2000038},
             {27, "the timeseries does not contain this column", 0xb1000039},
             {28, "unknown user", 0xc2000044},
             {29, "the asynchronous write pipeline is full", 0xf200004a},
             {30, nullptr, 0xf3000002},
             {31, nullptr, internal},
         }},
        {"persistence",
         zdr::persistence::persistence_category,
         8,
         "zdr persistence",
         "unknown persistence error",
         {
             {1, "the entry was not found on the disk", 0xb1000008},
             {2, "persisted data is corrupted", 0xf3000048},
             {3, "the operation is not supported", 0xf3000011},
             {4, "invalid argument", 0xc2000018},
             {5, "I/O error", 0xf3000001},
             {6, "the persisted entry expired", 0xf3000002},
             {7, "the persistence layer is busy", 0xd2000017},
             {8, "the persistence layer timed out", 0xd200000a},
             {9, "the I/O operation has been aborted", 0xf3000002},
             {10, "incomplete I/O operation", 0xf3000002},
             {11, "disk quota exceeded", 0xf3000034},
             {12, "the persisted entry already exists", 0xb1000009},
             {13, "the volume is too small", 0xf3000002},
             {14, "the entry to store is too large", 0xc200002b},
             {15, "the operation is incompatible with the entry type", 0xb1000022},
             {16, "the iterator has reached the end", 0xb0000030},
             {17, nullptr, 0xf3000002},
             {18, nullptr, internal},
         }},
        {"protocol",
         zdr::protocol::protocol_category,
         9,
         "zdr network",
         "unknown error",
         {
             {1, "invalid protocol version", 0xa3000016},
             {2, "the requested operation is not implemented", 0xf3000011},
             {3, "the packet header is invalid", 0xa3000004},
             {4, nullptr, 0xf3000002},
             {5, "compression error", 0xe3000002},
             {6, "decompression error", 0xe3000002},
             {7, nullptr, internal},
         }},
        {"serialization",
         zdr::serialization::serialization_category,
         10,
         "zdr serialization",
         "unknown serialization error",
         {
             {1, "unexpected byte during unmarshaling", 0xa3000031},
             {2, "unexpected end of input stream during unmarshaling", 0xa3000031},
             {3, "unmarshaling produced an inconsistent result", 0xa3000031},
             {4, "serialization for this type is unsupported", 0xa3000031},
             {5, "the data to (de)serialize is too large", 0xa3000031},
             {6, nullptr, 0xa3000031},
             {-7, nullptr, 0xa3000031},
         }},
        {"client",
         zdr::client::client_category,
         12,
         "zdr client",
         "unknown client error",
         {
             {1, "got a future with unexpected status", 0xe3000002},
             {2, "The provided buffer is too small.", 0xc100000b},
             {3, "The handle is invalid.", 0xc200001c},
             {4, "The alias or prefix is reserved.", 0xc200001d},
             {5, "The iterator is invalid", 0xc200001f},
             {6, "This operation has been skipped because of an error that occurred in another operation.", 0xb1000021},
             {7, "An unrecoverable error occurred while committing or rollbacking the transaction.", 0xb200002c},
             {8, "The iterator reached the end of the collection.", 0xb0000030},
             {9, "The alias or prefix is too long.", 0xc2000035},
             {10, "The query has been refused as it would result in excessive server load.", 0xb2000040},
             {11, "Uninitialized error variable.", 0xc300ffff},
             {12, "The query partially failed.", 0xb2000049},
             {13, "The operation is unsupported", 0xb200002f},
             {14, nullptr, 0xe3000002},
             {15, nullptr, internal},
         }},
        {"crypto",
         zdr::crypto::crypto_category,
         13,
         "zdr crypto",
         "unknown error",
         {
             {1, "the provided cryptographic key is invalid", 0xc2000041},
             {2, "authentication failed", 0xf2000038},
             {3, "a secure channel could not be established because security is disabled", 0xf2000038},
             {4, nullptr, internal},
             // Other values convert like a foreign category's: by the number
             // of their default condition (see CryptoValuesBeyondTheList).
             {100, nullptr, internal},
         }},
        {"query",
         zdr::query::query_category,
         14,
         "zdr query",
         "unknown query error",
         {
             {1, "the query is malformed", 0xc2000042},
             {2, "the query expression is invalid", 0xc2000042},
             {3, nullptr, internal},
             {4, "the regular expression is invalid", 0xc2000043},
             {5, "the query is invalid", 0xc2000042},
             {6, nullptr, internal},
         }},
    };
    return t;
}

// Turns a table entry into the code expected for one origin. A fixed code passes through, so
// 0xd200000a stays the same for each origin; `internal` becomes 0xe3000002 for local and
// 0xf3000002 for both remote and connection.
std::uint32_t expected_code(std::uint32_t code, std::uint32_t origin)
{
    if (code != internal) return code;
    return origin == local ? 0xe3000002u : 0xf3000002u;
}

TEST(ErrorCategories, NamesIdsAndRegistry)
{
    for (const auto& table : tables()) {
        SCOPED_TRACE(table.label);
        const auto& category = table.accessor();
        // The table's name is a string_view, so this compares the text and not two pointers.
        EXPECT_EQ(category.name(), table.name);
        // Compares addresses, because a copy or another category of the same name would not do.
        // The next check goes the opposite way, from category to id, so both lookups have to
        // agree.
        EXPECT_EQ(&zdr::util::category_by_id(table.id), &category);
        EXPECT_EQ(zdr::util::category_id_of(category), table.id);
        EXPECT_NE(dynamic_cast<const zdr::util::identified_error_category*>(&category), nullptr);
    }
    // Same name, two categories: equality is by identity.
    EXPECT_NE(zdr::network::network_category(), zdr::protocol::protocol_category());
}

TEST(ErrorCategories, EveryRowMessageAndConversion)
{
    for (const auto& table : tables()) {
        const auto& category = table.accessor();
        for (const auto& row : table.rows) {
            SCOPED_TRACE(::testing::Message() << table.label << " value " << row.value);
            // Built directly from number and category, since many of the rows use values that have
            // no enumerator to name them.
            const error_code ec{row.value, category};
            const std::string_view expected_message = row.message ? row.message : table.default_message;
            EXPECT_EQ(ec.message(), expected_message);
            char buf[256];
            // The returned pointer is read rather than buf, because this overload may answer with
            // a string of its own and leave the buffer untouched.
            EXPECT_EQ(std::string_view{category.message(row.value, buf, sizeof buf)}, expected_message);
            // Holds for every row because none has the value 0; failure depends on the value being
            // nonzero, not on its being listed.
            EXPECT_TRUE(ec.failed());
            // The default condition keeps the value and the category as they are, with no mapping
            // to a generic errno condition. The conversion of unlisted crypto values builds on
            // that number.
            EXPECT_EQ(category.default_error_condition(row.value), boost::system::error_condition(row.value, category));

            // All three origins run for every row, so a fixed code that began to follow the origin
            // would fail here as well.
            for (const auto origin : {local, remote, connection})
                EXPECT_EQ(zdr::to_api_error(ec, origin), expected_code(row.code, origin))
                    << std::hex << "origin " << origin;
        }
    }
}

TEST(ErrorCategories, OnlyTheLowSignedByteSelectsTheRow)
{
    // 257 is 0x101, whose low byte is 1, so it reads as row 1. In the same way 0x100 + 26 reads as
    // kernel row 26, a failed login.
    EXPECT_EQ(error_code(257, zdr::chord::chord_category()).message(), "ring is unstable - retry later");
    EXPECT_EQ(zdr::to_api_error({257, zdr::chord::chord_category()}, local), zdr_e_unstable_cluster);
    EXPECT_EQ(zdr::to_api_error({0x100 + 26, zdr::kernel::kernel_category()}, remote), zdr_e_login_failed);
    // 0xff is -1, not a listed row; 256 fails (its value is not 0) but reads as row 0.
    EXPECT_EQ(error_code(0xff, zdr::kernel::kernel_category()).message(), "unknown kernel error");
    // The whole value decides whether there is an error, the low byte which one it is. If the low
    // byte decided both, 256 would turn a failure into success.
    EXPECT_EQ(zdr::to_api_error({256, zdr::network::network_category()}, local), zdr_e_network_error);
}

TEST(ErrorCategories, NoFailureConvertsToSuccess)
{
    // Success is value 0 in any category. No table lists 0, and an unlisted value can have an
    // error code of its own, such as 0xa3000031 for serialization 6, so zero must not be treated
    // like other unlisted values.
    EXPECT_EQ(zdr::to_api_error(error_code{}, local), zdr_e_ok);
    for (const auto& table : tables())
        EXPECT_EQ(zdr::to_api_error(error_code{0, table.accessor()}, remote), zdr_e_ok) << table.label;
    EXPECT_EQ(zdr::to_api_error(error_code{0, boost::system::system_category()}, remote), zdr_e_ok);
    EXPECT_EQ(zdr::to_api_error(error_code{0, boost::asio::error::get_misc_category()}, remote), zdr_e_ok);
}

TEST(ErrorCategories, ValueEnumsMakeCodesOfTheirCategory)
{
    // The enumerator converts implicitly, which works only while its enum is registered with boost
    // as an error code enum. The category then comes from the enum's type and the value from the
    // enumerator.
    const error_code eof = zdr::serialization::error::unexpected_eof;
    EXPECT_EQ(eof.category(), zdr::serialization::serialization_category());
    EXPECT_EQ(eof.value(), 2);
    // make_error_code is called without a namespace and is found through the namespace of its
    // argument.
    EXPECT_EQ(make_error_code(zdr::kernel::error::async_pipeline_full), error_code(29, zdr::kernel::kernel_category()));
    // Passing the enumerator straight to to_api_error relies on the same implicit conversion, so
    // callers need not build a code first.
    EXPECT_EQ(zdr::to_api_error(zdr::crypto::error::security_disabled, local), zdr_e_login_failed);
    EXPECT_EQ(zdr::to_api_error(zdr::query::error::invalid_regex, local), zdr_e_invalid_regex);
}

// ------------------------------------------------------------ platform faults

struct platform_row {
    const char* label;
    error_code ec;
    std::uint32_t local_code;
    std::uint32_t remote_code;
};

// This and gen wrap the same errno number in two different categories, so the table can show that
// a fault is recognized in both. ENOSPC, for example, gives 0xf3000033 either way.
error_code sys(int e) { return {e, boost::system::system_category()}; }

error_code gen(int e) { return {e, boost::system::generic_category()}; }

TEST(ErrorCategories, PlatformFaultsByMeaning)
{
    namespace ae = boost::asio::error;
    // The rows mix plain errno values with asio's constants, which bring their own category.
    // Cancelled, pending and incomplete operations all count as timeouts, 0xd200000a. Faults
    // without a meaning of their own end as a system error (EIO, EPERM) or as an internal error
    // (EDOM, asio's eof, a JSON error), and both of these follow the origin.
    const platform_row rows[] = {
        // generic conditions of system and generic codes
        {"ENOSPC system", sys(ENOSPC), 0xf3000033, 0xf3000033},
        {"ENOSPC generic", gen(ENOSPC), 0xf3000033, 0xf3000033},
        {"ETIMEDOUT", sys(ETIMEDOUT), 0xd200000a, 0xd200000a},
        {"ECANCELED (aborted operation)", gen(ECANCELED), 0xd200000a, 0xd200000a},
        {"asio operation_aborted", ae::operation_aborted, 0xd200000a, 0xd200000a},
        {"ENOSYS", sys(ENOSYS), 0xf3000011, 0xf3000011},
        {"ENOTSUP", gen(ENOTSUP), 0xf3000011, 0xf3000011},
        {"EINTR", sys(EINTR), 0xf2000045, 0xf2000045},
        {"EINPROGRESS (pending I/O)", sys(EINPROGRESS), 0xd200000a, 0xd200000a},
        {"EALREADY (incomplete I/O)", sys(EALREADY), 0xd200000a, 0xd200000a},
        // faults known by their Linux meaning
        {"ENOMEM", sys(ENOMEM), 0xe3000003, 0xf3000003},
        {"EINVAL", sys(EINVAL), 0xc2000018, 0xc2000018},
        {"ENETRESET", sys(ENETRESET), 0xd200000f, 0xd200000f},
        {"asio connection_reset", ae::connection_reset, 0xd200000f, 0xd200000f},
        {"ENOTCONN", sys(ENOTCONN), 0xd200001b, 0xd200001b},
        {"asio connection_refused", ae::connection_refused, 0xd300000e, 0xd300000e},
        {"netdb host_not_found", ae::host_not_found, 0xd2000005, 0xd2000005},
        {"netdb try_again", ae::host_not_found_try_again, 0xd2000005, 0xd2000005},
        // default conditions
        {"EAGAIN", sys(EAGAIN), 0xd2000017, 0xd2000017},
        {"EBUSY", gen(EBUSY), 0xb200002d, 0xb200002d},
        {"EDOM", sys(EDOM), 0xe3000002, 0xf3000002},
        {"ECONNABORTED", sys(ECONNABORTED), 0xd200000f, 0xd200000f},
        // anything else
        {"EIO", sys(EIO), 0xe3000001, 0xf3000001},
        {"EPERM generic", gen(EPERM), 0xe3000001, 0xf3000001},
        {"asio misc eof", ae::eof, 0xe3000002, 0xf3000002},
        {"netdb no_data", ae::no_data, 0xe3000002, 0xf3000002},
        {"json expected_string", zdr::json::error::expected_string, 0xe3000002, 0xf3000002},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(zdr::to_api_error(row.ec, local), row.local_code);
        EXPECT_EQ(zdr::to_api_error(row.ec, remote), row.remote_code);
        // The connection origin has no column of its own, because it must always match the remote
        // one.
        EXPECT_EQ(zdr::to_api_error(row.ec, connection), row.remote_code);
    }
}

TEST(ErrorCategories, StandardLibraryCodesReadInTheCallersErrnoSpace)
{
    // The value counts, read in the category the caller names.
    EXPECT_EQ(zdr::to_api_error(std::error_code{}, boost::system::system_category(), local), zdr_e_ok);
    // The std category is replaced by the one passed in, and only the number 28 that ENOSPC has on
    // Linux carries over. Here a system code is read as a generic one and still means a full disk.
    EXPECT_EQ(
        zdr::to_api_error(std::error_code{ENOSPC, std::system_category()}, boost::system::generic_category(), local),
        0xf3000033u);
    EXPECT_EQ(zdr::to_api_error(std::error_code{ETIMEDOUT, std::generic_category()}, boost::system::system_category(),
                                remote),
              0xd200000au);
    // The origin keeps its effect after the change of category: EIO gives 0xe3000001 for local
    // here and 0xf3000001 for remote in the next check.
    EXPECT_EQ(zdr::to_api_error(std::error_code{EIO, std::generic_category()}, boost::system::system_category(), local),
              0xe3000001u);
    EXPECT_EQ(
        zdr::to_api_error(std::error_code{EIO, std::system_category()}, boost::system::generic_category(), remote),
        0xf3000001u);
}

TEST(ErrorCategories, ForeignSmallValuesAreNotMistakenForNameLookupFaults)
{
    // Asio's netdb values are 1 and 2 on Linux: only the netdb category
    // itself means "host not found".
    EXPECT_EQ(zdr::to_api_error({1, boost::asio::error::get_misc_category()}, local), zdr_e_internal_local);
    // With the value 2, netdb's "try again" gives 0xd2000005 in the platform table. The same
    // number in the addrinfo category has to end as an internal error.
    EXPECT_EQ(zdr::to_api_error({2, boost::asio::error::get_addrinfo_category()}, remote), zdr_e_internal_remote);
}

TEST(ErrorCategories, CryptoValuesBeyondTheListConvertLikeForeignCodes)
{
    // The number of the default condition decides, whatever its category.
    EXPECT_EQ(zdr::to_api_error({EAGAIN, zdr::crypto::crypto_category()}, local), zdr_e_try_again);
    // Out of memory follows the origin, hence the remote variant here; the fixed codes for EAGAIN
    // and EBUSY do not.
    EXPECT_EQ(zdr::to_api_error({ENOMEM, zdr::crypto::crypto_category()}, remote), zdr_e_no_memory_remote);
    EXPECT_EQ(zdr::to_api_error({EBUSY, zdr::crypto::crypto_category()}, local), zdr_e_resource_locked);
    // On Linux 5 is also EIO, which as a system code gives a system error. Under the crypto
    // category it gives an internal error instead.
    EXPECT_EQ(zdr::to_api_error({5, zdr::crypto::crypto_category()}, local), zdr_e_internal_local);
}

// Converting some faults has a side effect: besides returning a code, it stores a last error that
// the caller can read afterwards. The numbers match the errno table at the end, with 33 for EBUSY
// and 11 for ENOEXEC.
TEST(ErrorCategories, SystemFaultsLeaveTheLastError)
{
    // Cleared first, so that the 33 read below can only come from this conversion.
    zdr::sys::set_last_error(0);
    EXPECT_EQ(zdr::to_api_error(sys(EBUSY), local), zdr_e_resource_locked);
    EXPECT_EQ(zdr::sys::last_error(), 33u);
    EXPECT_EQ(zdr::to_api_error(gen(ENOEXEC), remote), zdr_e_system_remote);
    // There is no reset before this one: 11 in place of 33 shows that a later fault overwrites an
    // earlier one.
    EXPECT_EQ(zdr::sys::last_error(), 11u);

    // Conditions matched before the last-error step leave it alone.
    zdr::sys::set_last_error(0);
    // A timeout returns its code without touching the last error. The reset just before is needed,
    // or the 11 from above would still be there.
    EXPECT_EQ(zdr::to_api_error(sys(ETIMEDOUT), local), zdr_e_timeout);
    EXPECT_EQ(zdr::sys::last_error(), 0u);

    // A library error can set the last error too: persistence's I/O error leaves 1117, the same
    // number that EIO gives.
    EXPECT_EQ(zdr::to_api_error(zdr::persistence::error::io_error, local), zdr_e_system_remote);
    EXPECT_EQ(zdr::sys::last_error(), 1117u);
}

// ------------------------------------------------------------ from_api_error

TEST(FromApiError, EveryMappedCode)
{
    // Short names for the categories that recur in the rows, which are grouped by the category
    // they lead to.
    const auto& kernel = zdr::kernel::kernel_category();
    const auto& client = zdr::client::client_category();
    const auto& generic = boost::system::generic_category();
    const auto& system = boost::system::system_category();
    // Several codes may lead to one result, so the mapping cannot be undone from the error code
    // alone: 0xe3000002 and 0xf3000002 both give kernel 7, and 0xb200002f and 0xb2000037 both give
    // kernel 25. Codes without a mapping give client 14, so they remain failures, whereas 0 and
    // 0xb0000032 give an empty code, meaning success.
    const struct {
        std::uint32_t code;
        error_code expected;
    } rows[] = {
        {0xb000001e, {10, kernel}},
        {0xb0000025, {15, kernel}},
        {0xb0000026, {16, kernel}},
        {0xb0000029, {19, kernel}},
        {0xb000002a, {20, kernel}},
        {0xb1000008, {1, kernel}},
        {0xb1000009, {2, kernel}},
        {0xb1000022, {12, kernel}},
        {0xb1000023, {13, kernel}},
        {0xb1000024, {14, kernel}},
        {0xb1000027, {17, kernel}},
        {0xb1000028, {18, kernel}},
        {0xb1000039, {27, kernel}},
        {0xb200001a, {3, kernel}},
        {0xb200002d, {9, kernel}},
        {0xb200002e, {22, kernel}},
        {0xb200002f, {25, kernel}},
        {0xb2000037, {25, kernel}},
        {0xc1000019, {8, kernel}},
        {0xc200002b, {21, kernel}},
        {0xc2000044, {28, kernel}},
        {0xe3000002, {7, kernel}},
        {0xf2000036, {24, kernel}},
        {0xf2000038, {26, kernel}},
        {0xf200004a, {29, kernel}},
        {0xf3000001, {30, kernel}},
        {0xf3000002, {7, kernel}},

        {0xb0000030, {8, client}},
        {0xb1000021, {6, client}},
        {0xb200002c, {7, client}},
        {0xb2000040, {10, client}},
        {0xb2000049, {12, client}},
        {0xc200001c, {3, client}},
        {0xc200001d, {4, client}},
        {0xc200001f, {5, client}},
        {0xc2000035, {9, client}},
        {0xc300ffff, {11, client}},

        {0xa3000004, {3, zdr::protocol::protocol_category()}},
        {0xa3000016, {1, zdr::protocol::protocol_category()}},
        {0xa3000031, {3, zdr::serialization::serialization_category()}},
        {0xd2000012, {1, zdr::chord::chord_category()}},
        {0xd2000047, {8, zdr::network::network_category()}},
        {0xe2000046, {7, zdr::network::network_category()}},
        {0xc2000041, {1, zdr::crypto::crypto_category()}},
        {0xc2000042, {1, zdr::query::query_category()}},
        {0xc2000043, {4, zdr::query::query_category()}},
        {0xf3000034, {11, zdr::persistence::persistence_category()}},
        {0xf3000048, {2, zdr::persistence::persistence_category()}},

        {0xc2000018, {EINVAL, generic}},
        {0xe3000003, {ENOMEM, generic}},
        {0xf3000003, {ENOMEM, generic}},
        {0xf2000045, {EINTR, generic}},
        {0xf3000011, {ENOSYS, generic}},
        {0xf3000033, {ENOSPC, generic}},

        {0xc100000b, {ENOBUFS, system}},
        {0xd200000a, {ETIMEDOUT, system}},
        {0xd200000f, {ECONNRESET, system}},
        {0xd2000017, {EAGAIN, system}},
        {0xd200001b, {ENOTCONN, system}},
        {0xd300000e, {ECONNREFUSED, system}},
        {0xd2000005, boost::asio::error::host_not_found},

        {0x00000000, {}},
        {0xb0000032, {}},
        // unmapped: client value 14
        {0xe3000001, {14, client}},
        {0x12345678, {14, client}},
        {0xc3000001, {14, client}},
    };
    for (const auto& row : rows) {
        // The rows hold plain numbers, so each is cast to the API's type. Among them are numbers
        // such as 0x12345678, which must land in the fallback as well.
        const error_code ec = zdr::from_api_error(static_cast<zdr_error_t>(row.code));
        // std::hex stays in force on the stream, so std::dec has to come before the value for it
        // to print in decimal.
        EXPECT_EQ(ec, row.expected) << std::hex << row.code << ": got " << ec.category().name() << " " << std::dec
                                    << ec.value();
    }
    // Client 14 has no message of its own and takes the category's default one.
    EXPECT_EQ(zdr::from_api_error(zdr_e_system_local).message(), "unknown client error");
}

// Runs both conversions in a row, so a change to one mapping that is not matched in the other
// shows up here. A new code belongs in the list below, and in the exceptions as well if it does
// not come back unchanged.
TEST(FromApiError, ConvertsBackToTheSameCodeSaveTheDocumentedExceptions)
{
    // Every listed code, through from_api_error and back with a remote origin.
    const std::uint32_t codes[] = {
        0x00000000, 0xa3000004, 0xa3000016, 0xa3000031, 0xb000001e, 0xb0000025, 0xb0000026, 0xb0000029,
        0xb000002a, 0xb0000030, 0xb0000032, 0xb1000008, 0xb1000009, 0xb1000021, 0xb1000022, 0xb1000023,
        0xb1000024, 0xb1000027, 0xb1000028, 0xb1000039, 0xb200001a, 0xb200002c, 0xb200002d, 0xb200002e,
        0xb200002f, 0xb2000037, 0xb2000040, 0xb2000049, 0xc100000b, 0xc1000019, 0xc2000018, 0xc200001c,
        0xc200001d, 0xc200001f, 0xc200002b, 0xc2000035, 0xc2000041, 0xc2000042, 0xc2000043, 0xc2000044,
        0xc300ffff, 0xd2000005, 0xd200000a, 0xd200000f, 0xd2000012, 0xd2000017, 0xd200001b, 0xd2000047,
        0xd300000e, 0xe2000046, 0xe3000001, 0xe3000002, 0xe3000003, 0xf2000036, 0xf2000038, 0xf2000045,
        0xf200004a, 0xf3000001, 0xf3000002, 0xf3000003, 0xf3000011, 0xf3000033, 0xf3000034, 0xf3000048,
    };
    // Maps a code to what it comes back as. For example, 0xc100000b becomes ENOBUFS in the system
    // category, which has no meaning of its own on the way back and gives the general system error
    // 0xf3000001.
    const std::map<std::uint32_t, std::uint32_t> exceptions{
        {0xb0000032, 0x00000000}, // "created" is no error
        {0xb200002f, 0xb2000037}, // both are kernel 25
        {0xc100000b, 0xf3000001}, // ENOBUFS is a plain system fault
        {0xd2000047, 0xf3000002}, // network 8
        {0xe3000001, 0xe3000002}, // client 14
        {0xe3000003, 0xf3000003}, // not_enough_memory follows the origin
        {0xe3000002, 0xf3000002}, // kernel 7
        {0xf3000001, 0xf3000002}, // kernel 30
    };
    for (const auto code : codes) {
        const auto it = exceptions.find(code);
        // A code that is not among the exceptions must return as itself: 0xd200000a becomes
        // ETIMEDOUT and then 0xd200000a again.
        const std::uint32_t expected = it == exceptions.end() ? code : it->second;
        // The origin is always remote, which is why the local codes 0xe3000002 and 0xe3000003 come
        // back with 0xf in front.
        EXPECT_EQ(zdr::to_api_error(zdr::from_api_error(static_cast<zdr_error_t>(code)), remote), expected)
            << std::hex << code;
    }
}

// ------------------------------------------------------------ registry

TEST(ErrorCategoryRegistry, StartsWithTheLibraryCategoriesOfBoostAndAsio)
{
    // A registry of its own, separate from the process-wide one, so it holds none of the library's
    // own categories. That is why the kernel category has no id here, though it is 7 in the
    // process-wide registry.
    const zdr::util::error_category_registry registry;
    ASSERT_EQ(registry.size(), 5u);
    EXPECT_EQ(registry.by_id(0), boost::system::generic_category());
    // Three ids share the system category, so going from id to category and back need not return
    // the same id; the reverse lookup reports the lowest, 1.
    for (int id : {1, 2, 3}) EXPECT_EQ(registry.by_id(id), boost::system::system_category());
    EXPECT_EQ(registry.by_id(4), boost::asio::error::get_misc_category());
    // 5 is one past the last entry. An id out of range gives the generic category rather than an
    // error.
    EXPECT_EQ(registry.by_id(5), boost::system::generic_category());
    EXPECT_EQ(registry.id_of(boost::system::system_category()), 1);
    EXPECT_EQ(registry.id_of(boost::asio::error::get_misc_category()), 4);
    // 0 is the answer for an unknown category and also the id of the generic one, so a result of 0
    // alone does not tell the two apart.
    EXPECT_EQ(registry.id_of(zdr::kernel::kernel_category()), 0);
}

TEST(ErrorCategoryRegistry, RegistrationGrowsAndTheFirstOneWins)
{
    using zdr::util::identified_error_category;
    zdr::util::error_category_registry registry;
    // Registering id 9 in a registry of five entries grows it to ten. The ids in between, 5 to 8,
    // are filled with the generic category, so every id below the size can be looked up.
    identified_error_category::register_category(registry, 9, zdr::query::query_category());
    ASSERT_EQ(registry.size(), 10u);
    for (int id = 5; id < 9; ++id) EXPECT_EQ(registry.by_id(id), boost::system::generic_category()) << id;
    EXPECT_EQ(registry.by_id(9), zdr::query::query_category());

    identified_error_category::register_category(registry, 9, zdr::chord::chord_category());
    // The second registration is ignored without an error, so a caller learns of a clash only by
    // looking the id up again.
    EXPECT_EQ(registry.by_id(9), zdr::query::query_category());
    // An id taken by another library category is not replaced either.
    identified_error_category::register_category(registry, 1, zdr::chord::chord_category());
    EXPECT_EQ(registry.by_id(1), boost::system::system_category());
    // Registering at a lower id than the size does not shrink.
    identified_error_category::register_category(registry, 6, zdr::chord::chord_category());
    // Id 6 held only the generic filler from the growth above, and such a slot can still be taken,
    // unlike 9 and 1.
    EXPECT_EQ(registry.size(), 10u);
    // The chord category was refused at 9 and at 1, so 6 is the only id under which it can be
    // found.
    EXPECT_EQ(registry.id_of(zdr::chord::chord_category()), 6);
}

TEST(ErrorCategoryRegistry, ProcessWideLookups)
{
    // 11 is a gap between the registered ids 10 and 12, and 200 lies far past the last one; both
    // read as generic.
    EXPECT_EQ(zdr::util::category_by_id(11), boost::system::generic_category());
    EXPECT_EQ(zdr::util::category_by_id(200), boost::system::generic_category());
    EXPECT_EQ(zdr::util::category_by_id(4), boost::asio::error::get_misc_category());
    EXPECT_EQ(zdr::util::category_id_of(boost::asio::error::get_misc_category()), 4);
    EXPECT_EQ(zdr::util::category_id_of(boost::system::system_category()), 1);
    // The JSON and netdb categories are not registered, so an id of 0 does not lead back to them:
    // category_by_id(0) is the generic category.
    EXPECT_EQ(zdr::util::category_id_of(zdr::json::json_category()), 0);
    EXPECT_EQ(zdr::util::category_id_of(boost::asio::error::get_netdb_category()), 0);
}

// ------------------------------------------------------------ errno to last error

TEST(SetLastErrorFromErrno, Table)
{
    // Several errno values may share one number, as EPERM, EACCES and EROFS do with 5. Whatever
    // has no entry gives 31, including 0, so calling this without an error does not clear the last
    // error but sets it to 31.
    const struct {
        int errno_value;
        std::uint32_t last_error;
    } rows[] = {
        {EPERM, 5},   {EACCES, 5},  {EROFS, 5},       {ENOENT, 2},  {EIO, 1117},  {ENOEXEC, 11}, {EBADF, 6},
        {EAGAIN, 32}, {EBUSY, 33},  {EEXIST, 80},     {EISDIR, 82}, {EINVAL, 25}, {ESPIPE, 25},  {ENFILE, 18},
        {EMFILE, 18}, {ENOSPC, 39}, {ENOTEMPTY, 145}, {ENOMEM, 31}, {0, 31},      {-1, 31},      {100000, 31},
    };
    for (const auto& row : rows) {
        // No row expects 12345, so a call that stored nothing would fail instead of passing on a
        // value left by the row before.
        zdr::sys::set_last_error(12345);
        zdr::set_last_error_from_errno(row.errno_value);
        EXPECT_EQ(zdr::sys::last_error(), row.last_error) << "errno " << row.errno_value;
    }
}

} // namespace
