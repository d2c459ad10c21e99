// The versioned reply envelope.
//
// Some replies carry a record that exists in four layouts. Such a payload is
//   marker   varint64 of 2^64 - 1260 (the signed value -1260), ten bytes:
//            94 F6 FF FF FF FF FF FF FF 01
//   version  16-bit little-endian, 0 to 3
//   record   in that version's layout
// A payload that does not begin with the marker (or is too short to hold
// the marker and the version) is read in the layout of version 0 from its
// first byte. A version above 3 is refused and does not fall back.
//
// The layouts' readers belong to the record's owner; this file only selects
// and calls them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "zdr/serialization/errors.hpp"
#include "zdr/serialization/reader.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::protocol {

using serialization::error_code;

inline constexpr std::int64_t versioned_reply_marker_value = -1260;
inline constexpr std::uint64_t versioned_reply_marker = static_cast<std::uint64_t>(versioned_reply_marker_value);
inline constexpr std::uint16_t max_reply_version = 3;

template <typename Record>
using versioned_record_reader = error_code (*)(serialization::input_span&, Record&);

// Readers indexed by version 0 to 3, each turning its layout into the
// current form of the record.
template <typename Record>
using versioned_record_readers = std::array<versioned_record_reader<Record>, max_reply_version + 1>;

struct versioned_reply_result {
    error_code error;
    zdr_error_t api_error = zdr_e_ok; // the error with the local-system origin as default
};

namespace detail {

// Logs "can't deserialize version number, invalid marker expected {} got {}".
void log_invalid_marker(std::uint64_t got) noexcept;
// Logs "got wrong internal client ID ({}, max = {})".
void log_wrong_client_id(std::uint64_t id, std::uint64_t max) noexcept;
// Logs "could not deserialize entry: {}".
void log_entry_failure(const error_code& ec) noexcept;
[[nodiscard]] zdr_error_t to_local_api_error(const error_code& ec) noexcept;

template <typename Record>
[[nodiscard]] error_code read_versioned(serialization::input_span in, Record& record,
                                        const versioned_record_readers<Record>& readers)
{
    const serialization::input_span start = in;
    std::uint64_t marker = 0;
    if (!serialization::read_varint64(in, marker)) {
        if (marker != versioned_reply_marker) {
            log_invalid_marker(marker);
        } else {
            std::uint16_t version = 0;
            if (!serialization::read_u16(in, version)) {
                if (version > max_reply_version) return serialization::error::unsupported_type;
                return readers[version](in, record);
            }
        }
    }
    serialization::input_span fallback = start;
    return readers[0](fallback, record);
}

} // namespace detail

template <typename Record>
[[nodiscard]] versioned_reply_result read_versioned_reply(serialization::input_span in, Record& record,
                                                          const versioned_record_readers<Record>& readers)
{
    const error_code ec = detail::read_versioned(in, record, readers);
    return {ec, detail::to_local_api_error(ec)};
}

} // namespace zdr::protocol
