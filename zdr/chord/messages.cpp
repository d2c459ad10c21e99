/*
 * Names and compares chord messages by the position of their active alternative in the variant.
 */
#include "zdr/chord/messages.hpp"

#include <array>

namespace zdr::chord {

namespace {

// The order must follow chord_message, as the variant's index is used directly: index 12 gives
// "uuid". A name too many does not compile, but one too few leaves an empty text at the end.
constexpr std::array<std::string_view, alternative_count> alternative_names = {
    "chord_request_ping",
    "chord_request_timestamp",
    "chord_request_config",
    "chord_request_predecessor_changed",
    "chord_request_get_successor_of",
    "chord_request_new_range",
    "chord_request_node_stop",
    "chord_request_closest_preceding_finger",
    "chord_carrier_request",
    "vector<chord_carrier_request>",
    "chord_carrier_reply",
    "vector<chord_carrier_reply>",
    "uuid",
    "arc",
    "node_info",
    "config_directory_placeholder",
    "result",
};

} // namespace

std::string_view name_of_alternative(std::size_t index) noexcept
{
    // The bound also covers a valueless message, whose index() is variant_npos, the largest
    // size_t.
    return index < alternative_names.size() ? alternative_names[index] : std::string_view{"valueless"};
}

std::string_view name_of_alternative(const chord_message& message) noexcept
{
    return name_of_alternative(message.index());
}

bool same_result(const zdr::protocol::result& a, const zdr::protocol::result& b) noexcept
{
    return a.error == b.error && a.content.as_string_view() == b.content.as_string_view() && a.value == b.value &&
           a.uuid == b.uuid && a.node_text == b.node_text && a.profile == b.profile;
}

bool same_message(const chord_message& a, const chord_message& b) noexcept
{
    // With equal indices the std::get below cannot throw, which matters in a noexcept function.
    if (a.index() != b.index()) return false;
    return std::visit(
        [&b](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            const T& y = std::get<T>(b);
            if constexpr (std::is_same_v<T, zdr::protocol::result>)
                return same_result(x, y);
            else
                return x == y;
        },
        a);
}

} // namespace zdr::chord
