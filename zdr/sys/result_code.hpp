// Result codes of the client library and of its C API.
//
// A zdr_error_t is an unsigned 32-bit value:
//
//   bits 28-31  origin    0xa protocol, 0xb operation, 0xc input, 0xd connection,
//                         0xe local system, 0xf remote system (0-9: none)
//   bits 24-27  severity  0 an outcome that is not a failure; 1, 2, 3 failure
//   bits 16-23  reserved  always 0
//   bits  0-15  number    unique over the list, except that the local and the
//                         remote system faults share the numbers 1, 2 and 3
//
// 0 is success. A code is a failure exactly when its severity is not 0; callers
// decide failure by zdr::is_failure alone (0xb0000032, "created", and the
// other severity-0 outcomes let them go on).
//
// This header is usable from the C API: it only needs <cstdint> for the codes.
// The exception types below need the C++ library.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include <fmt/format.h>

enum zdr_error_origin_t : std::uint32_t {
    zdr_e_origin_protocol = 0xa0000000u,
    zdr_e_origin_operation = 0xb0000000u,
    zdr_e_origin_input = 0xc0000000u,
    zdr_e_origin_connection = 0xd0000000u,
    zdr_e_origin_system_local = 0xe0000000u,
    zdr_e_origin_system_remote = 0xf0000000u,
};

enum zdr_error_severity_t : std::uint32_t {
    zdr_e_severity_info = 0x00000000u,
    zdr_e_severity_warning = 0x01000000u,
    zdr_e_severity_error = 0x02000000u,
    zdr_e_severity_unrecoverable = 0x03000000u,
};

enum zdr_error_t : std::uint32_t {
    zdr_e_ok = 0x00000000u,

    // protocol between client and server
    zdr_e_remote_protocol_mismatch = 0xa3000004u,
    zdr_e_version_mismatch = 0xa3000016u,
    zdr_e_invalid_reply = 0xa3000031u,

    // the database operation: outcomes that are not failures
    zdr_e_unmatched_content = 0xb000001eu,
    zdr_e_element_not_found = 0xb0000025u,
    zdr_e_element_already_exists = 0xb0000026u,
    zdr_e_tag_already_set = 0xb0000029u,
    zdr_e_tag_not_set = 0xb000002au,
    zdr_e_iterator_end = 0xb0000030u,
    zdr_e_ok_created = 0xb0000032u,

    // the database operation: failures
    zdr_e_alias_not_found = 0xb1000008u,
    zdr_e_alias_already_exists = 0xb1000009u,
    zdr_e_skipped = 0xb1000021u,
    zdr_e_incompatible_type = 0xb1000022u,
    zdr_e_container_empty = 0xb1000023u,
    zdr_e_container_full = 0xb1000024u,
    zdr_e_overflow = 0xb1000027u,
    zdr_e_underflow = 0xb1000028u,
    zdr_e_column_not_found = 0xb1000039u,
    zdr_e_conflict = 0xb200001au,
    zdr_e_transaction_partially_failed = 0xb200002cu,
    zdr_e_resource_locked = 0xb200002du,
    zdr_e_operation_disabled = 0xb200002eu,
    zdr_e_operation_not_permitted = 0xb200002fu,
    zdr_e_access_denied = 0xb2000037u,
    zdr_e_query_too_complex = 0xb2000040u,
    zdr_e_partial_failure = 0xb2000049u,

    // the caller's input
    zdr_e_buffer_too_small = 0xc100000bu,
    zdr_e_out_of_bounds = 0xc1000019u,
    zdr_e_invalid_argument = 0xc2000018u,
    zdr_e_invalid_handle = 0xc200001cu,
    zdr_e_reserved_alias = 0xc200001du,
    zdr_e_invalid_iterator = 0xc200001fu,
    zdr_e_entry_too_large = 0xc200002bu,
    zdr_e_alias_too_long = 0xc2000035u,
    zdr_e_invalid_crypto_key = 0xc2000041u,
    zdr_e_invalid_query = 0xc2000042u,
    zdr_e_invalid_regex = 0xc2000043u,
    zdr_e_unknown_user = 0xc2000044u,
    zdr_e_uninitialized = 0xc300ffffu,

    // the network connection
    zdr_e_host_not_found = 0xd2000005u,
    zdr_e_timeout = 0xd200000au,
    zdr_e_connection_reset = 0xd200000fu,
    zdr_e_unstable_cluster = 0xd2000012u,
    zdr_e_try_again = 0xd2000017u,
    zdr_e_not_connected = 0xd200001bu,
    zdr_e_network_error = 0xd2000047u,
    zdr_e_connection_refused = 0xd300000eu,

    // the local system
    zdr_e_network_inbuf_too_small = 0xe2000046u,
    zdr_e_system_local = 0xe3000001u,
    zdr_e_internal_local = 0xe3000002u,
    zdr_e_no_memory_local = 0xe3000003u,

    // the remote system
    zdr_e_clock_skew = 0xf2000036u,
    zdr_e_login_failed = 0xf2000038u,
    zdr_e_interrupted = 0xf2000045u,
    zdr_e_async_pipe_full = 0xf200004au,
    zdr_e_system_remote = 0xf3000001u,
    zdr_e_internal_remote = 0xf3000002u,
    zdr_e_no_memory_remote = 0xf3000003u,
    zdr_e_not_implemented = 0xf3000011u,
    zdr_e_no_space_left = 0xf3000033u,
    zdr_e_quota_exceeded = 0xf3000034u,
    zdr_e_data_corruption = 0xf3000048u,
};

namespace zdr {

inline constexpr std::uint32_t error_origin_mask = 0xf0000000u;
inline constexpr std::uint32_t error_severity_mask = 0x0f000000u;
inline constexpr std::uint32_t error_number_mask = 0x0000ffffu;

[[nodiscard]] constexpr std::uint32_t error_origin(zdr_error_t code) noexcept
{
    return static_cast<std::uint32_t>(code) & error_origin_mask;
}

[[nodiscard]] constexpr std::uint32_t error_severity(zdr_error_t code) noexcept
{
    return static_cast<std::uint32_t>(code) & error_severity_mask;
}

// The one failure test of the library: the severity field is not 0.
[[nodiscard]] constexpr bool is_failure(zdr_error_t code) noexcept { return error_severity(code) != 0; }

[[nodiscard]] constexpr bool is_success(zdr_error_t code) noexcept { return !is_failure(code); }

// The English message of a code: static, NUL-terminated, never null. An
// unlisted code gets the default message of its origin. Pure lookup, usable
// from any thread at any time, also before anything else is set up.
[[nodiscard]] const char* api_error_message(zdr_error_t code) noexcept;

// Carries one result code through the library; what() is its message.
class api_error_exception : public std::exception {
public:
    explicit api_error_exception(zdr_error_t code) noexcept : code_{code} {}

    [[nodiscard]] zdr_error_t code() const noexcept { return code_; }
    [[nodiscard]] const char* what() const noexcept override;

private:
    zdr_error_t code_;
};

// Carries a result code with a complete, formatted message (what()) and a
// one-byte level. The level is 4 unless the thrower says otherwise; the C API
// barrier reads only the code and the message.
class api_exception : public std::exception {
public:
    static constexpr std::uint8_t default_level = 4;

    api_exception(zdr_error_t code, std::uint8_t level, std::string message) noexcept
        : message_{std::move(message)}, code_{code}, level_{level}
    {}

    api_exception(zdr_error_t code, std::string message) noexcept
        : api_exception{code, default_level, std::move(message)}
    {}

    // api_exception{zdr_e_invalid_argument, "Got NULL {}", "alias"}
    template <typename Arg, typename... Args>
    api_exception(zdr_error_t code, fmt::format_string<Arg, Args...> format, Arg&& arg, Args&&... args)
        : api_exception{code, default_level, fmt::format(format, std::forward<Arg>(arg), std::forward<Args>(args)...)}
    {}

    template <typename Arg, typename... Args>
    api_exception(zdr_error_t code, std::uint8_t level, fmt::format_string<Arg, Args...> format, Arg&& arg,
                  Args&&... args)
        : api_exception{code, level, fmt::format(format, std::forward<Arg>(arg), std::forward<Args>(args)...)}
    {}

    api_exception(const api_exception&) = default;
    api_exception& operator=(const api_exception&) = default;

    // A move leaves the source's message empty; code and level are copied.
    api_exception(api_exception&& other) noexcept
        : std::exception{other},
          message_{std::exchange(other.message_, std::string{})},
          code_{other.code_},
          level_{other.level_}
    {}

    api_exception& operator=(api_exception&& other) noexcept
    {
        message_ = std::exchange(other.message_, std::string{});
        code_ = other.code_;
        level_ = other.level_;
        return *this;
    }

    ~api_exception() override = default;

    [[nodiscard]] const char* what() const noexcept override { return message_.c_str(); }
    [[nodiscard]] const std::string& message() const noexcept { return message_; }
    [[nodiscard]] zdr_error_t code() const noexcept { return code_; }
    [[nodiscard]] std::uint8_t level() const noexcept { return level_; }

private:
    std::string message_;
    zdr_error_t code_;
    std::uint8_t level_;
};

} // namespace zdr
