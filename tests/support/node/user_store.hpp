// The node double's user configuration: one store per node
// (`node.state<user_store>()`), filled by the user management requests (47)
// that the client sends to every node, and read by the privilege requests
// (16, 100), which name users.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zdr::test::node {

struct user_record {
    std::uint32_t uid = 0;
    bool super_user = false;
    bool disabled = false;
    std::uint64_t privileges = 0;
    std::string public_key; // Base64, as sent
    friend bool operator==(const user_record&, const user_record&) = default;
};

class user_store {
public:
    [[nodiscard]] std::optional<user_record> find(std::string_view name) const
    {
        std::lock_guard guard{lock_};
        const auto found = users_.find(name);
        if (found == users_.end()) return std::nullopt;
        return found->second;
    }
    [[nodiscard]] std::map<std::string, user_record, std::less<>> all() const
    {
        std::lock_guard guard{lock_};
        return users_;
    }
    template <class F>
    auto with_users(F&& fn)
    {
        std::lock_guard guard{lock_};
        return std::forward<F>(fn)(users_);
    }
    // RELOAD USER CONFIG requests seen, and the last text received.
    [[nodiscard]] std::pair<std::uint64_t, std::string> reloads() const
    {
        std::lock_guard guard{lock_};
        return {reloads_, last_text_};
    }
    void note_reload(std::string text)
    {
        std::lock_guard guard{lock_};
        ++reloads_;
        last_text_ = std::move(text);
    }

private:
    mutable std::mutex lock_;
    std::map<std::string, user_record, std::less<>> users_;
    std::uint64_t reloads_ = 0;
    std::string last_text_;
};

} // namespace zdr::test::node
