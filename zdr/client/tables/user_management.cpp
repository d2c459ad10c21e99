#include "zdr/client/tables/user_management.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <sodium.h>

#include "zdr/client/bodies/users_and_grants.hpp"
#include "zdr/client/tables/privilege_messages.hpp"

namespace zdr::client {

std::vector<std::string> sorted_user_names(std::span<const std::string> names)
{
    std::vector<std::string> out(names.begin(), names.end());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

encoded_request encode_user_management_request(const user_management_request& r)
{
    return encode_users_change_request({static_cast<std::uint8_t>(r.kind), r.user_names, r.user_id, r.super_user,
                                        r.disabled, normalize_privileges(r.privileges), r.public_key});
}

encoded_request encode_user_config_request(const user_config_request& r)
{
    return encode_user_config_reload_request({static_cast<std::uint8_t>(r.kind), r.text});
}

// ---------------------------------------------------------------------------

credentials_document::credentials_document(credentials_document&& other) noexcept
{
    // Swap rather than move: the moved-from string must not keep a copy of
    // the secret in its small-string storage.
    text_.swap(other.text_);
    other.wipe();
}

credentials_document& credentials_document::operator=(credentials_document&& other) noexcept
{
    if (this != &other) {
        wipe();
        text_.swap(other.text_);
        other.wipe();
    }
    return *this;
}

credentials_document::~credentials_document() { wipe(); }

void credentials_document::wipe() noexcept
{
    if (text_.capacity() != 0) sodium_memzero(text_.data(), text_.capacity());
    text_.clear();
}

credentials_document credentials_document::make(std::string_view user_name, std::string_view secret_key_base64)
{
    // The name escaped as JSON; the secret is Base64 and needs no escaping.
    const std::string name_json = boost::json::serialize(boost::json::string(user_name));
    constexpr std::string_view open = "{\n    \"username\": ";
    constexpr std::string_view middle = ",\n    \"secret_key\": \"";
    constexpr std::string_view close = "\"\n}";
    credentials_document d;
    // One allocation of the final size: no reallocation leaves a copy of
    // the secret behind in freed memory.
    d.text_.reserve(open.size() + name_json.size() + middle.size() + secret_key_base64.size() + close.size());
    d.text_.append(open).append(name_json).append(middle).append(secret_key_base64).append(close);
    return d;
}

std::error_code write_credentials_file(const std::filesystem::path& path, credentials_document& document)
{
    struct wipe_on_exit {
        credentials_document& d;
        ~wipe_on_exit() { d.wipe(); }
    } wiper{document};

    const std::filesystem::path target = path.empty() ? path : std::filesystem::absolute(path);
    if (target.empty() || !target.has_filename()) return std::make_error_code(std::errc::invalid_argument);
    // mkstemp makes the file 0600 and exclusively (O_EXCL): it never opens an
    // existing file or a link planted beside the target.
    std::string temporary = (target.parent_path() / (target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return {errno, std::generic_category()};
    auto fail = [&](int e) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return std::error_code{e, std::generic_category()};
    };
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) return fail(errno);
    const std::string& text = document.text();
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        const int e = errno;
        ::unlink(temporary.c_str());
        return {e, std::generic_category()};
    }
    // rename replaces a link at the target by the file itself; it never
    // writes through it.
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int e = errno;
        ::unlink(temporary.c_str());
        return {e, std::generic_category()};
    }
    return {};
}

user_key_pair::~user_key_pair()
{
    sodium_memzero(secret_key.data(), secret_key.size());
    sodium_memzero(public_key.data(), public_key.size());
}

int user_key_pair::generate() noexcept
{
    if (sodium_init() < 0) return -1;
    randombytes_buf(secret_key.data(), secret_key.size());
    return crypto_scalarmult_base(public_key.data(), secret_key.data());
}

} // namespace zdr::client
