#include <fstream>
#include <iterator>

#include <sodium.h>

#include "zdr/client/handle.hpp"
#include "zdr/client/routing/broadcast.hpp"
#include "zdr/client/tables/user_management.hpp"
#include "zdr/log/log.hpp"

namespace zdr::client {

namespace {

// The key text of 32 key bytes: the kind letter ('P' public, 'S' secret)
// and their Base64 (standard alphabet, padded), 45 characters; the form
// zdr_option_set_user_credentials and the nodes read.
[[nodiscard]] std::string key_text(char kind, const std::array<std::uint8_t, 32>& key)
{
    char text[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(text, sizeof text, key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
    std::string out;
    out.reserve(1 + sizeof text);
    out.push_back(kind);
    out.append(text);
    sodium_memzero(text, sizeof text);
    return out;
}

// Wipes a string's whole storage and empties it.
void wipe(std::string& s) noexcept
{
    if (s.capacity() != 0) sodium_memzero(s.data(), s.capacity());
    s.clear();
}

} // namespace

zdr_error_t broadcast_user_request(handle& h, const user_management_request& r)
{
    if (!handle::is_valid(&h)) return zdr_e_invalid_handle;
    if (const zdr_error_t e = h.ensure_connected(); e != zdr_e_ok) return e;
    return broadcast_request(h, user_management_request_name.data(),
                             [&r](const chord::node_info&) { return encode_user_management_request(r); });
}

zdr_error_t broadcast_user_request(handle& h, const user_config_request& r)
{
    if (!handle::is_valid(&h)) return zdr_e_invalid_handle;
    if (const zdr_error_t e = h.ensure_connected(); e != zdr_e_ok) return e;
    return broadcast_request(h, user_config_request_name.data(),
                             [&r](const chord::node_info&) { return encode_user_config_request(r); });
}

create_user_result create_user(handle& h, std::string_view user_name, std::uint32_t user_id, bool super_user,
                               bool disabled, std::uint64_t privileges)
{
    create_user_result out;
    if (!handle::is_valid(&h)) {
        out.code = zdr_e_invalid_handle;
        return out;
    }
    user_key_pair keys;
    if (keys.generate() != 0) {
        out.code = zdr_e_system_local;
        return out;
    }
    user_management_request r;
    r.kind = user_management_kind::create;
    r.user_names = {std::string{user_name}};
    r.user_id = user_id;
    r.super_user = super_user;
    r.disabled = disabled;
    r.privileges = privileges;
    r.public_key = key_text('P', keys.public_key);
    out.code = broadcast_user_request(h, r);
    if (is_failure(out.code)) return out; // no document: the secret key goes nowhere
    std::string secret = key_text('S', keys.secret_key);
    out.document = credentials_document::make(user_name, secret);
    wipe(secret);
    return out;
}

zdr_error_t drop_users(handle& h, std::span<const std::string> user_names)
{
    user_management_request r;
    r.kind = user_management_kind::drop;
    r.user_names = sorted_user_names(user_names);
    r.user_id = no_user_id;
    return broadcast_user_request(h, r);
}

zdr_error_t change_user_privileges(handle& h, std::span<const std::string> user_names, std::uint8_t command,
                                   std::uint64_t privileges, std::optional<bool> super_user,
                                   std::optional<bool> disabled)
{
    if (command > 2) return zdr_e_invalid_argument;
    user_management_request r;
    r.kind = static_cast<user_management_kind>(3 + command);
    r.user_names = sorted_user_names(user_names);
    r.user_id = no_user_id;
    r.super_user = super_user;
    r.disabled = disabled;
    r.privileges = privileges;
    return broadcast_user_request(h, r);
}

zdr_error_t reload_user_config(handle& h)
{
    return broadcast_user_request(h, user_config_request{user_config_kind::reload, {}});
}

zdr_error_t reload_user_config(handle& h, std::string text)
{
    user_config_request r{user_config_kind::reload_from_text, std::move(text)};
    const zdr_error_t code = broadcast_user_request(h, r);
    wipe(r.text);
    return code;
}

zdr_error_t reload_user_config_from_file(handle& h, const std::filesystem::path& path)
{
    if (!handle::is_valid(&h)) return zdr_e_invalid_handle;
    // The file may hold credentials: only its name is ever logged.
    log::detail::log_message(log::level::info, "reloading the user configuration from {}", path);
    std::ifstream in{path, std::ios::binary};
    if (!in) {
        log::detail::log_message(log::level::error, "cannot read the user configuration file {}", path);
        return zdr_e_invalid_argument;
    }
    std::string text{std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
    if (in.bad()) {
        wipe(text);
        return zdr_e_invalid_argument;
    }
    return reload_user_config(h, std::move(text));
}

} // namespace zdr::client
