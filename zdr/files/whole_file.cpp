#include "zdr/files/whole_file.hpp"

#include <cerrno>
#include <climits>

#include "zdr/io/file.hpp"
#include "zdr/log/log.hpp"

namespace zdr::files {

boost::system::error_code write_whole_file(const std::filesystem::path& path, std::string_view text)
{
    io::file f;
    auto ec = f.open(path, io::open_mode::truncate);
    if (!ec && !f.is_open()) ec = boost::system::error_code{errno, boost::system::system_category()};
    if (ec) {
        log::detail::log_message(log::level::warning, "io: cannot open file {}", path.string());
        return ec;
    }
    if (text.empty()) return {};
    // One write call, as the caller expects; a text too long for a signed
    // 32-bit count cannot be written so.
    const std::ptrdiff_t written = text.size() > static_cast<std::size_t>(INT_MAX) ? -1 : f.write(text);
    if (written < 0 || static_cast<std::size_t>(written) != text.size()) {
        const int e = written < 0 && errno != 0 ? errno : EIO;
        log::detail::log_message(log::level::warning, "io: cannot write file {}", path.string());
        return {e, boost::system::generic_category()};
    }
    return {};
}

} // namespace zdr::files
