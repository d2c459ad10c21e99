// User management of the node double.
//
//   47  user management   u8 kind (1 create, 2 drop, 3 add, 4 drop, 5 set
//                         privileges); varint count + names (byte runs);
//                         varint uid (32-bit); superuser (flag + flag when
//                         present); disabled (the same); varint privileges;
//                         byte run public key (Base64)
//   29  user config       u8 kind (1 reload, 2 reload from text); byte run
//                         text
//   48  list users        varint count + names (byte runs); none: every user
//                         answers varint count, then per user (ascending
//                         name) varint uid, byte run name, u8 superuser,
//                         u8 disabled (0 or 1), varint privileges, byte run
//                         public key; a named user that does not exist is
//                         left out
//
// Answers nothing (an empty result) on success. 47: create: kernel error 2
// when a user of that name exists, 6 without exactly one name or with a
// public key that is not a key text ('P' and 44 Base64 characters); drop and the privilege changes:
// kernel error 28 (unknown user) when a named user does not exist, nothing
// changed then. An absent flag leaves the user's setting as it is.
#include "tests/support/node/ops_common.hpp"
#include "tests/support/node/user_store.hpp"

#include <algorithm>

namespace zdr::test::node {

namespace {

using kerr = zdr::kernel::error;

std::optional<bool> read_optional_flag(body_reader& r)
{
    if (!r.flag()) return std::nullopt;
    return r.flag();
}

const operation_registrar user_management{
    47, [](operation_call& call) {
        body_reader r{call.body};
        const std::uint8_t kind = r.u8();
        const std::uint64_t n = r.varint();
        std::vector<std::string> names;
        if (n > r.left()) r.take(r.left() + 1);
        for (std::uint64_t i = 0; i < n && r.ok(); ++i) names.emplace_back(r.byte_run());
        const std::uint64_t uid = r.varint();
        const std::optional<bool> super_user = read_optional_flag(r);
        const std::optional<bool> disabled = read_optional_flag(r);
        const std::uint64_t privileges = r.varint();
        const std::string public_key{r.byte_run()};
        if (!read_whole(call, r)) return;
        if (uid > 0xFFFFFFFFu) return fail(call, kerr::unexpected_value);

        using error_code = boost::system::error_code;
        const error_code ec = call.node.state<user_store>().with_users([&](auto& users) -> error_code {
            if (kind == 1) {
                if (names.size() != 1 || public_key.size() != 45 || public_key.front() != 'P')
                    return kerr::unexpected_value;
                if (users.contains(names[0])) return kerr::entry_already_exists;
                user_record u;
                u.uid = static_cast<std::uint32_t>(uid);
                u.super_user = super_user.value_or(false);
                u.disabled = disabled.value_or(false);
                u.privileges = privileges;
                u.public_key = public_key;
                users.emplace(names[0], u);
                return {};
            }
            if (kind < 2 || kind > 5) return kerr::unexpected_value;
            for (const std::string& name : names)
                if (!users.contains(name)) return kerr::unknown_user;
            for (const std::string& name : names) {
                if (kind == 2) {
                    users.erase(name);
                    continue;
                }
                user_record& u = users.find(name)->second;
                if (kind == 3) u.privileges |= privileges;
                if (kind == 4) u.privileges &= ~privileges;
                if (kind == 5) u.privileges = privileges;
                if (super_user) u.super_user = *super_user;
                if (disabled) u.disabled = *disabled;
            }
            return {};
        });
        if (ec) fail(call, ec);
    }};

const operation_registrar user_config{29, [](operation_call& call) {
                                          body_reader r{call.body};
                                          const std::uint8_t kind = r.u8();
                                          const std::string text{r.byte_run()};
                                          if (!read_whole(call, r)) return;
                                          if (kind != 1 && kind != 2) return fail(call, kerr::unexpected_value);
                                          call.node.state<user_store>().note_reload(text);
                                      }};

const operation_registrar list_users{48, [](operation_call& call) {
                                         body_reader r{call.body};
                                         const std::uint64_t n = r.varint();
                                         if (n > r.left()) r.take(r.left() + 1);
                                         std::vector<std::string> names;
                                         for (std::uint64_t i = 0; i < n && r.ok(); ++i)
                                             names.emplace_back(r.byte_run());
                                         if (!read_whole(call, r)) return;
                                         const auto users = call.node.state<user_store>().all();
                                         std::vector<std::pair<std::string, user_record>> shown;
                                         for (const auto& [name, u] : users)
                                             if (names.empty() ||
                                                 std::find(names.begin(), names.end(), name) != names.end())
                                                 shown.emplace_back(name, u);
                                         body_writer w;
                                         w.varint(shown.size());
                                         for (const auto& [name, u] : shown) {
                                             w.varint(u.uid).byte_run(name);
                                             w.u8(u.super_user ? 1 : 0).u8(u.disabled ? 1 : 0);
                                             w.varint(u.privileges).byte_run(u.public_key);
                                         }
                                         answer_content(call, std::move(w.bytes));
                                     }};

} // namespace

} // namespace zdr::test::node
