// User management: CREATE, DROP and ALTER USER and RELOAD USER CONFIG.
//
// Each statement becomes one control request that is sent to every node of
// the ring (the broadcast); every node keeps the cluster's user
// configuration.
//
// Request 47 (user management), byte after the code 0:
//   kind (byte)        1 create, 2 drop, 3 add, 4 drop, 5 set privileges
//   user names         count, then each name as a string; sorted, no repeats
//   user id            32-bit varint; all ones for DROP and ALTER USER
//   superuser          optional boolean (first flag)
//   disabled           optional boolean (second flag)
//   privileges         varint, normalised (DENIED alone is exactly 1; else
//                      the 20 low bits)
//   public key         string: the key text ("P" and the Base64, with
//                      padding, of the 32 bytes: 45 characters) of the new
//                      user's public key for CREATE USER, else empty
// Request 29 (user configuration), byte after the code 0:
//   kind (byte)        1 reload, 2 reload from the text that follows
//   text               string (empty for kind 1)
//
// CREATE USER makes the new user's X25519 key pair on the client: the public
// key goes to the nodes, the secret key comes back in the credentials
// document, the JSON text
//   {
//       "username": "<name>",
//       "secret_key": "S<44 Base64 characters>"
//   }
// The document is a secret: it wipes its text when destroyed, and
// write_credentials_file stores it with owner-only permissions, never through
// a symbolic link, then wipes the caller's copy.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "zdr/protocol/request_frame.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::client {

class handle;

enum class user_management_kind : std::uint8_t {
    create = 1,
    drop = 2,
    add_privileges = 3,
    drop_privileges = 4,
    set_privileges = 5,
};

enum class user_config_kind : std::uint8_t {
    reload = 1,
    reload_from_text = 2,
};

inline constexpr std::uint32_t no_user_id = 0xFFFFFFFFu;

// `zdr::protocol::control::user_management`'s fields.
struct user_management_request {
    user_management_kind kind = user_management_kind::create;
    std::vector<std::string> user_names; // sorted, without repeats
    std::uint32_t user_id = no_user_id;
    std::optional<bool> super_user;
    std::optional<bool> disabled;
    std::uint64_t privileges = 0;
    std::string public_key; // key text, "P..."
};

struct user_config_request {
    user_config_kind kind = user_config_kind::reload;
    std::string text;
};

// The names as a sorted set: ascending byte order, each once.
[[nodiscard]] std::vector<std::string> sorted_user_names(std::span<const std::string> names);

[[nodiscard]] encoded_request encode_user_management_request(const user_management_request& r);
[[nodiscard]] encoded_request encode_user_config_request(const user_config_request& r);

// The readable names of the two request types (they label the broadcast's
// network clients).
inline constexpr std::string_view user_management_request_name = "zdr::protocol::control::user_management";
inline constexpr std::string_view user_config_request_name = "zdr::protocol::control::user_config";

// A secret text: move-only, wiped when destroyed or cleared.
class credentials_document {
public:
    credentials_document() = default;
    credentials_document(const credentials_document&) = delete;
    credentials_document& operator=(const credentials_document&) = delete;
    credentials_document(credentials_document&& other) noexcept;
    credentials_document& operator=(credentials_document&& other) noexcept;
    ~credentials_document();

    [[nodiscard]] const std::string& text() const noexcept { return text_; }
    [[nodiscard]] bool empty() const noexcept { return text_.empty(); }
    // Overwrites the text with zeros and empties it.
    void wipe() noexcept;

    // The document of a user and the Base64 text of their secret key.
    [[nodiscard]] static credentials_document make(std::string_view user_name, std::string_view secret_key_base64);

private:
    std::string text_;
};

// Writes the document to `path` with owner-only permissions (0600): a
// temporary file beside the target, then an atomic rename, so an existing
// symbolic link at `path` is replaced, never written through. The document
// is wiped afterwards, on success and on failure. Returns the system error.
[[nodiscard]] std::error_code write_credentials_file(const std::filesystem::path& path, credentials_document& document);

// An X25519 key pair: 32 random secret bytes, the public key derived from
// them. Both are wiped when the pair is destroyed.
struct user_key_pair {
    std::array<std::uint8_t, 32> public_key{};
    std::array<std::uint8_t, 32> secret_key{};
    user_key_pair() = default;
    user_key_pair(const user_key_pair&) = delete;
    user_key_pair& operator=(const user_key_pair&) = delete;
    ~user_key_pair();
    // 0 on success (libsodium's result).
    [[nodiscard]] int generate() noexcept;
};

// ---------------------------------------------------------------------------
// Operations. Each takes the handle first and returns a result code (0 on
// success); an invalid handle gives 0xc200001c before anything is sent.

struct create_user_result {
    zdr_error_t code = zdr_e_ok;
    credentials_document document; // empty on failure
};

[[nodiscard]] create_user_result create_user(handle& h, std::string_view user_name, std::uint32_t user_id,
                                             bool super_user, bool disabled, std::uint64_t privileges);
[[nodiscard]] zdr_error_t drop_users(handle& h, std::span<const std::string> user_names);
// `command`: 0 add, 1 drop, 2 set privileges.
[[nodiscard]] zdr_error_t change_user_privileges(handle& h, std::span<const std::string> user_names,
                                                 std::uint8_t command, std::uint64_t privileges,
                                                 std::optional<bool> super_user, std::optional<bool> disabled);
[[nodiscard]] zdr_error_t reload_user_config(handle& h);
[[nodiscard]] zdr_error_t reload_user_config(handle& h, std::string text);
// Reads the file and reloads from its text. Logs the file's name, never its
// content; the text read is wiped after the send.
[[nodiscard]] zdr_error_t reload_user_config_from_file(handle& h, const std::filesystem::path& path);

// The common send step: every node of the ring gets the request.
[[nodiscard]] zdr_error_t broadcast_user_request(handle& h, const user_management_request& r);
[[nodiscard]] zdr_error_t broadcast_user_request(handle& h, const user_config_request& r);

} // namespace zdr::client
