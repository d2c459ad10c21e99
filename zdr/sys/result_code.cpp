/*
 * Turns numeric result codes into fixed English messages and raises the exception for failed
 * internal checks. api_error_message searches a table sorted by code; a code without a row falls
 * back to a general sentence chosen by the origin that error_origin extracts from it.
 * api_error_exception::what uses the same lookup, so an exception and a direct query give the same
 * text for a code. The table is constant and the lookup changes no state, so threads can use it
 * without a lock.
 */
#include "zdr/sys/result_code.hpp"

#include <algorithm>
#include <array>

namespace zdr {

namespace {

// One row of the table. The messages are string literals, so the pointers stay valid for the whole
// process and nobody frees them. A new row needs the array size raised with it: a size too small
// does not compile, and one too large fills the tail with zero codes and null messages.
struct code_message {
    zdr_error_t code;
    const char* message;
};

// Sorted by code for the binary search below.
constexpr std::array<code_message, 64> k_messages{{
    {zdr_e_ok, "The operation completed successfully."},
    {zdr_e_remote_protocol_mismatch, "The remote host protocol mismatches the client API protocol."},
    {zdr_e_version_mismatch, "The remote host and Client API versions mismatch."},
    {zdr_e_invalid_reply, "Invalid reply from the remote host."},
    {zdr_e_unmatched_content, "The content does not match."},
    {zdr_e_element_not_found, "The entry does not contain the given element."},
    {zdr_e_element_already_exists, "The entry already contains the given element."},
    {zdr_e_tag_already_set, "The entry is already marked with the provided tag."},
    {zdr_e_tag_not_set, "The entry is not marked with the provided tag."},
    {zdr_e_iterator_end, "The iterator reached the end of the collection."},
    {zdr_e_ok_created, "The operation completed successfully. A new entry has been created."},
    {zdr_e_alias_not_found, "An entry matching the provided alias cannot be found."},
    {zdr_e_alias_already_exists, "An entry matching the provided alias already exists."},
    {zdr_e_skipped, "This operation has been skipped because of an error that occurred in another operation."},
    {zdr_e_incompatible_type, "The entry has a type incompatible with this operation."},
    {zdr_e_container_empty, "The entry contains an empty container."},
    {zdr_e_container_full, "The container is full."},
    {zdr_e_overflow, "The operation provokes overflow."},
    {zdr_e_underflow, "The operation provokes underflow."},
    {zdr_e_column_not_found, "The timeseries does not contain this column."},
    {zdr_e_conflict, "The operation has been aborted as it conflicts with another ongoing operation."},
    {zdr_e_transaction_partially_failed,
     "An unrecoverable error occurred while committing or rollbacking the transaction."},
    {zdr_e_resource_locked, "The entry is currently locked by another client."},
    {zdr_e_operation_disabled, "The requested operation cannot be performed because it has been disabled."},
    {zdr_e_operation_not_permitted,
     "The requested operation cannot be performed because it is not permitted in the current state."},
    {zdr_e_access_denied, "Access to the entry has been denied."},
    {zdr_e_query_too_complex, "The query has been refused as it would result in excessive server load."},
    {zdr_e_partial_failure, "The query partially failed."},
    {zdr_e_buffer_too_small, "The provided buffer is too small."},
    {zdr_e_out_of_bounds, "The given index was out of bounds."},
    {zdr_e_invalid_argument, "The argument is invalid."},
    {zdr_e_invalid_handle, "The handle is invalid."},
    {zdr_e_reserved_alias, "The alias or prefix is reserved."},
    {zdr_e_invalid_iterator, "The iterator is invalid"},
    {zdr_e_entry_too_large, "The entry is larger than the allowed limit on the remote node."},
    {zdr_e_alias_too_long, "The alias or prefix is too long."},
    {zdr_e_invalid_crypto_key, "The provided cryptographic key is invalid."},
    {zdr_e_invalid_query, "The provided query is invalid."},
    {zdr_e_invalid_regex, "The regular expression is not valid."},
    {zdr_e_unknown_user, "Unknown user."},
    {zdr_e_uninitialized, "Uninitialized error variable."},
    {zdr_e_host_not_found, "The remote host cannot be resolved."},
    {zdr_e_timeout, "The operation timed out."},
    {zdr_e_connection_reset, "Connection reset by peer."},
    {zdr_e_unstable_cluster, "The cluster is unstable. Please try again later."},
    {zdr_e_try_again, "A temporary error occurred. Please try again."},
    {zdr_e_not_connected, "The handle is not connected."},
    {zdr_e_network_error, "A network error occurred."},
    {zdr_e_connection_refused, "Connection refused."},
    {zdr_e_network_inbuf_too_small, "The network input buffer is too small to complete the operation."},
    {zdr_e_system_local, "A local system error occurred."},
    {zdr_e_internal_local, "A local internal error occurred."},
    {zdr_e_no_memory_local, "Insufficient memory is available locally to complete the operation."},
    {zdr_e_clock_skew, "A clock skew is preventing the operation from completing successfully."},
    {zdr_e_login_failed, "Login failed for the user."},
    {zdr_e_interrupted, "The operation has been interrupted."},
    {zdr_e_async_pipe_full,
     "The remote asynchronous pipeline is full and has rejected additional workload. Throttle back writes."},
    {zdr_e_system_remote, "A remote system error occurred"},
    {zdr_e_internal_remote, "A remote internal error occurred."},
    {zdr_e_no_memory_remote, "Insufficient memory is available remotely to complete the operation."},
    {zdr_e_not_implemented, "The requested operation is not yet available."},
    {zdr_e_no_space_left, "No space left on device."},
    {zdr_e_quota_exceeded, "Zandora disk quota exceeded."},
    {zdr_e_data_corruption, "A data corruption has been detected."},
}};

// A row out of order could make the binary search miss codes that are present and return the
// general origin message for them. This check turns such a slip into a compile error, so insert
// new rows by numeric value, not by topic.
static_assert(std::ranges::is_sorted(k_messages, {}, &code_message::code));
// In a sorted table equal codes are neighbours, so comparing adjacent rows finds every duplicate.
// With two rows for one code the search would return the first and the second message would never
// be seen.
static_assert(std::ranges::adjacent_find(k_messages, {}, &code_message::code) == k_messages.end());

// Expects the origin part of a code, not the whole code, which would match no case unless it
// happened to equal an origin value.
const char* origin_default_message(std::uint32_t origin) noexcept
{
    switch (origin) {
    case zdr_e_origin_protocol: return "An error occurred in the zandora protocol.";
    case zdr_e_origin_operation: return "The database operation failed.";
    case zdr_e_origin_input: return "An argument is invalid for this function call.";
    case zdr_e_origin_connection: return "An error occurred in the network connection.";
    case zdr_e_origin_system_local: return "A system error occurred on local host.";
    case zdr_e_origin_system_remote: return "A system error occurred on remote host.";
    // Origins without a case end here, so the function returns a text for every input.
    default: return "An unknown error occurred.";
    }
}

} // namespace

// The result is never null and must not be freed. Nothing is allocated, which lets what() call
// this while an exception is being handled.
const char* api_error_message(zdr_error_t code) noexcept
{
    // lower_bound gives the first row whose code is not less than the one sought. With rows 10, 20
    // and 30, looking up 20 finds its row, 25 lands on 30 and 35 reaches the end.
    const auto it = std::ranges::lower_bound(k_messages, code, {}, &code_message::code);
    // The end test must come first, because the end iterator cannot be read; the equality test
    // then rejects a neighbouring row.
    if (it != k_messages.end() && it->code == code) return it->message;
    // Codes newer than the table still get a message that tells which side or layer failed.
    return origin_default_message(error_origin(code));
}

// Does not return normally. If building the message runs out of memory, that allocation failure is
// thrown in place of the api_exception.
void throw_internal_error(std::string_view check, std::source_location where)
{
    // The path from the library's own folder: the build's absolute prefix
    // says nothing to the reader of a message.
    std::string_view file = where.file_name();
    // The last match is taken, so a parent folder of the same name does no harm:
    // "/work/zdr/src/zdr/sys/a.cpp" becomes "zdr/sys/a.cpp". Adding 1 drops just the leading
    // slash. A path without a match is kept whole.
    if (const auto at = file.rfind("/zdr/"); at != std::string_view::npos) file.remove_prefix(at + 1);
    throw api_exception{zdr_e_internal_local,
                        fmt::format("Internal check failed at {}:{}: {}", file, where.line(), check)};
}

// The text is looked up from code_ at each call, so the returned pointer outlives the exception
// object.
const char* api_error_exception::what() const noexcept { return api_error_message(code_); }

} // namespace zdr
