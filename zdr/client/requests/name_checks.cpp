/*
 * Checks a caller's C string as a name and derives the entry's identifier only from a name that
 * passed.
 */
#include "zdr/client/requests/name_checks.hpp"

#include "zdr/sys/result_code.hpp"
#include "zdr/util/argument_checks.hpp"

namespace zdr::client {

std::string_view check_alias(const char* text, std::string_view argument_name, std::uint64_t max_length)
{
    const std::string_view name = api::check_string_argument(text, argument_name, max_length);
    // Only the prefix counts: ".." and "..a" are refused, while ".a" and "a..b" pass.
    if (name.size() >= 2 && name[0] == '.' && name[1] == '.')
        throw api_exception{zdr_e_reserved_alias, "Got {} with reserved alias name", argument_name};
    return name;
}

named_id validated_named_id(const char* text, std::string_view argument_name)
{
    return make_entry_id(check_alias(text, argument_name, max_alias_length));
}

} // namespace zdr::client
