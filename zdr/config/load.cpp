#include "zdr/config/load.hpp"

#include <algorithm>

#include <boost/json/stream_parser.hpp>
#include <fmt/format.h>

#include "zdr/json/json.hpp"
#include "zdr/log/log.hpp"

namespace zdr::config {

namespace {

// Where access keys and secret keys live; values failing here are not shown.
constexpr std::string_view credentials_section = "local.depot.rocksdb.cloud";

bool within_credentials(std::string_view path)
{
    if (!path.starts_with(credentials_section)) return false;
    return path.size() == credentials_section.size() || path[credentials_section.size()] == '.';
}

// Same limits as zdr::json::parse: strict grammar, nesting at most 32.
constexpr std::size_t max_depth = 32;

load_outcome fail(std::string message)
{
    zdr::log::detail::log_message(zdr::log::level::error,
                                  "cannot deserialize the JSON config received from the server: {}", message);
    return {zdr_e_remote_protocol_mismatch, std::move(message)};
}

} // namespace

std::string describe_failure(const read_failure& failure)
{
    const std::string_view kind = zdr::json::kind_name(failure.value);
    const std::string shown =
        within_credentials(failure.path) ? std::string("(withheld)") : zdr::json::pretty_print(failure.value, 4);
    return fmt::format("At key '{}': {}.\n<{}>: {}", failure.path, failure.code.message(), kind, shown);
}

std::string describe_syntax_error(std::string_view text, std::size_t offset, const boost::system::error_code& ec)
{
    offset = std::min(offset, text.size());
    const std::string_view before = text.substr(0, offset);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t last_break = before.rfind('\n');
    const std::size_t column = last_break == std::string_view::npos ? offset + 1 : offset - last_break;
    return fmt::format("At line {} column {}: {}", line, column, ec.message());
}

load_outcome load_node_config(std::string_view reply_text, node_config& config)
{
    if (reply_text.empty()) return fail("the reply holds no text");

    boost::json::parse_options options;
    options.max_depth = max_depth;
    boost::json::stream_parser parser({}, options);
    boost::system::error_code ec;
    const std::size_t used = parser.write_some(reply_text.data(), reply_text.size(), ec);
    if (!ec && used < reply_text.size()) ec = boost::json::error::extra_data;
    if (!ec) parser.finish(ec);
    if (ec) return fail(describe_syntax_error(reply_text, used, ec));

    const boost::json::value document = parser.release();
    const read_failure failure = read_node_config(document, config);
    if (failure.code) return fail(describe_failure(failure));
    return {};
}

} // namespace zdr::config
