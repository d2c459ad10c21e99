// The user statements against three node doubles where the outcome lies
// beyond the result table: the user security file (its permissions, its
// form, what happens to it when the cluster refuses the user), the user
// configuration file's size cap, the nodes that disagree about their users,
// and secrets that must not show in a log line, a message or a result.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include "tests/log/log_capture.hpp"
#include "tests/support/node/node_server.hpp"
#include "tests/support/node/user_store.hpp"
#include "tests/support/node_ring.hpp"
#include "zdr/api/run_query.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/zdr_api.h"

namespace test_user_statements_cluster {

namespace {

namespace fs = std::filesystem;
namespace node = zdr::test::node;

struct outcome {
    zdr_error_t code = zdr_e_ok;
    zdr_query_result_t* view = nullptr;
    [[nodiscard]] std::string message() const
    {
        return view == nullptr ? std::string{} : std::string{view->message.data, view->message.length};
    }
};

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
}

void write_file(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The 32 bytes of a key text ("S" or "P" and 44 Base64 characters), decoded
// with libsodium on its own; empty when the text is not one.
std::string key_bytes(const std::string& text, char kind)
{
    if (text.size() != 45 || text.front() != kind) return {};
    std::array<unsigned char, 32> bytes{};
    std::size_t length = 0;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data() + 1, 44, nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != 32)
        return {};
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

class UserStatementsCluster : public ::testing::Test {
protected:
    UserStatementsCluster()
    {
        handle_ = ring_.connect(connected_);
        dir_ = fs::path(::testing::TempDir()) / fmt::format("user_statements_{}", ::getpid());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    ~UserStatementsCluster() override
    {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    outcome run(const std::string& text)
    {
        outcome o;
        o.code = zdr::query::run_query(*handle_, text.data(), text.data() + text.size(), &o.view);
        return o;
    }
    void release(const outcome& o)
    {
        if (o.view != nullptr) handle_->tracker().untrack(o.view);
    }
    // Runs a statement and gives back its code; its message in `message`.
    zdr_error_t code_of(const std::string& text, std::string* message = nullptr)
    {
        const outcome o = run(text);
        if (message != nullptr) *message = o.message();
        release(o);
        return o.code;
    }
    bool user_on_every_node(const std::string& name)
    {
        for (std::size_t i = 0; i < ring_.size(); ++i)
            if (!ring_.core(i).state<node::user_store>().find(name)) return false;
        return true;
    }
    bool user_on_no_node(const std::string& name)
    {
        for (std::size_t i = 0; i < ring_.size(); ++i)
            if (ring_.core(i).state<node::user_store>().find(name)) return false;
        return true;
    }
    std::string create_user(const std::string& name, const fs::path& file)
    {
        return fmt::format("CREATE USER '{}' USER_SECURITY_FILE = '{}'", name, file.string());
    }

    zdr::test::node_ring ring_{{.nodes = 3, .timeout_ms = 10000, .parallelism = 0}};
    std::unique_ptr<zdr::client::handle> handle_;
    zdr_error_t connected_ = zdr_e_ok;
    fs::path dir_;
};

TEST_F(UserStatementsCluster, SecurityFileHoldsTheSecretOfTheKeyTheNodesKnow)
{
    ASSERT_EQ(connected_, zdr_e_ok);
    const fs::path file = dir_ / "alice.key";
    ::umask(0); // the file's mode must not depend on the process's mask
    ASSERT_EQ(code_of(create_user("alice", file)), zdr_e_ok);
    ::umask(022);

    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // The document's exact form: two members, four spaces, no final line
    // break; the secret key text is 45 characters.
    const std::string text = read_file(file);
    const std::string head = "{\n    \"username\": \"alice\",\n    \"secret_key\": \"";
    ASSERT_TRUE(text.starts_with(head)) << text;
    ASSERT_EQ(text.size(), head.size() + 45 + 3) << text;
    EXPECT_EQ(text.substr(head.size() + 45), "\"\n}");
    const std::string secret_text = text.substr(head.size(), 45);

    // The public key every node holds is the one the secret key derives
    // (computed here with libsodium alone).
    const std::string secret = key_bytes(secret_text, 'S');
    ASSERT_EQ(secret.size(), 32u) << secret_text;
    std::array<unsigned char, 32> derived{};
    ASSERT_EQ(crypto_scalarmult_base(derived.data(), reinterpret_cast<const unsigned char*>(secret.data())), 0);
    for (std::size_t i = 0; i < ring_.size(); ++i) {
        const auto user = ring_.core(i).state<node::user_store>().find("alice");
        ASSERT_TRUE(user) << i;
        EXPECT_EQ(key_bytes(user->public_key, 'P'), std::string(reinterpret_cast<const char*>(derived.data()), 32));
    }
    // And the text is what the credentials option takes.
    zdr::client::handle other;
    EXPECT_EQ(other.set_user_credentials("alice", secret_text.c_str()), zdr_e_ok);
}

TEST_F(UserStatementsCluster, RefusedUserLeavesNoNewFileAndNoOldFileChanged)
{
    ASSERT_EQ(code_of(create_user("alice", dir_ / "first.key")), zdr_e_ok);

    // A second "alice": the nodes refuse it, the file this statement made is
    // gone again.
    const fs::path fresh = dir_ / "second.key";
    EXPECT_EQ(code_of(create_user("alice", fresh)), zdr_e_alias_already_exists);
    EXPECT_FALSE(fs::exists(fresh));

    // A file that was there before is neither removed nor cut.
    const fs::path existing = dir_ / "existing.key";
    write_file(existing, "keep me");
    EXPECT_EQ(code_of(create_user("alice", existing)), zdr_e_alias_already_exists);
    EXPECT_EQ(read_file(existing), "keep me");
}

TEST_F(UserStatementsCluster, UnwritableSecurityFileCreatesNoUser)
{
    const fs::path target = dir_ / "target";
    write_file(target, "untouched");
    const fs::path link = dir_ / "link.key";
    fs::create_symlink(target, link);
    struct row {
        const char* what;
        fs::path path;
    };
    const row rows[] = {
        {"a symbolic link", link},
        {"a directory", dir_},
        {"a missing directory", dir_ / "missing" / "u.key"},
    };
    for (const row& r : rows) {
        std::string message;
        const zdr_error_t code = code_of(create_user("mallory", r.path), &message);
        EXPECT_TRUE(zdr::is_failure(code)) << r.what;
        EXPECT_EQ(message, fmt::format("Could not create the user security file '{}'.", r.path.string())) << r.what;
        EXPECT_TRUE(user_on_no_node("mallory")) << r.what;
    }
    EXPECT_EQ(read_file(target), "untouched");
    EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(UserStatementsCluster, UserConfigurationFileUpToTheCapIsSentByteForByte)
{
    constexpr std::size_t cap = 1024 * 1024;
    std::string content(cap, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + 3);
    const fs::path at_cap = dir_ / "at_cap.json";
    write_file(at_cap, content);
    ASSERT_EQ(code_of(fmt::format("RELOAD USER CONFIG FROM FILE '{}'", at_cap.string())), zdr_e_ok);
    for (std::size_t i = 0; i < ring_.size(); ++i) {
        const auto [count, text] = ring_.core(i).state<node::user_store>().reloads();
        EXPECT_EQ(count, 1u) << i;
        EXPECT_TRUE(text == content) << i;
    }

    const fs::path above = dir_ / "above.json";
    write_file(above, content + "x");
    std::string message;
    EXPECT_EQ(code_of(fmt::format("RELOAD USER CONFIG FROM FILE '{}'", above.string()), &message),
              zdr_e_invalid_argument);
    EXPECT_EQ(message, fmt::format("Cannot read the user configuration file '{}': it is larger than 1048576 bytes.",
                                   above.string()));
    for (std::size_t i = 0; i < ring_.size(); ++i)
        EXPECT_EQ(ring_.core(i).state<node::user_store>().reloads().first, 1u) << i;
}

TEST_F(UserStatementsCluster, NodesThatDisagreeShowOneSetOfColumnsEach)
{
    ASSERT_EQ(code_of(create_user("alice", dir_ / "alice.key")), zdr_e_ok);
    // The second node alone also knows "zed".
    ring_.core(1).state<node::user_store>().with_users([](auto& users) {
        node::user_record u;
        u.uid = 9;
        users.emplace("zed", u);
        return 0;
    });
    const outcome o = run("SHOW USERS");
    ASSERT_EQ(o.code, zdr_e_ok) << o.message();
    ASSERT_NE(o.view, nullptr);
    ASSERT_EQ(o.view->column_count, 6u);
    // One group per node in ascending id. Node i has the id of position
    // i + 1 of 3: w0 = 1, w3 = ((i << 32) / 3) << 32, so 0-0-0-1,
    // 5555555500000000-0-0-1 (the one that also knows zed) and
    // aaaaaaaa00000000-0-0-1; each node's users by name.
    std::vector<std::string> rows;
    for (std::uint64_t r = 0; r < o.view->row_count; ++r) {
        const zdr_query_cell_t* cells = o.view->rows[r];
        rows.push_back(std::string(cells[0].payload.string.data, cells[0].payload.string.length) + "|" +
                       std::string(cells[1].payload.string.data, cells[1].payload.string.length));
    }
    release(o);
    const std::vector<std::string> expected = {
        "0-0-0-1|alice",
        "5555555500000000-0-0-1|alice",
        "5555555500000000-0-0-1|zed",
        "aaaaaaaa00000000-0-0-1|alice",
    };
    EXPECT_EQ(rows, expected);
}

TEST_F(UserStatementsCluster, SecretsShowInNoLogLineMessageOrResult)
{
    zdr::test::log_capture capture{zdr::log::level::detailed};
    const fs::path file = dir_ / "s.key";
    ASSERT_EQ(code_of(create_user("sam", file)), zdr_e_ok);
    const std::string document = read_file(file);
    const std::string secret = document.substr(document.find("\"secret_key\": \"") + 15, 45);
    ASSERT_EQ(secret.front(), 'S');

    // A property value, a reload file's content, and statements that fail
    // with each of them in hand.
    const std::string value = "pw-7f3a9c1e";
    const fs::path config = dir_ / "users.json";
    write_file(config, "{\"secret\": \"cfg-55d2e8\"}");
    std::vector<std::string> messages;
    for (const std::string& text : {
             fmt::format("SET USER_PROPERTY api_token = '{}'", value),
             fmt::format("SET USER_PROPERTY api_token = '{}' ,, oops", value),
             fmt::format("SET USER_PROPERTY \"$query\" = '{}'", value),
             fmt::format("RELOAD USER CONFIG FROM FILE '{}'", config.string()),
             create_user("sam", dir_ / "again.key"),
             fmt::format("SET USER_PROPERTY k = '{}' garbage", secret),
         }) {
        const outcome o = run(text);
        messages.push_back(o.message());
        if (o.view != nullptr) {
            for (std::uint64_t r = 0; r < o.view->row_count; ++r)
                for (std::uint64_t c = 0; c < o.view->column_count; ++c) {
                    const zdr_query_cell_t& cell = o.view->rows[r][c];
                    if (cell.type == zdr_query_cell_string)
                        messages.emplace_back(cell.payload.string.data, cell.payload.string.length);
                }
        }
        release(o);
        messages.push_back(handle_->last_error().second);
    }
    // The reload is logged by the file's name, not its content.
    const std::vector<std::string> lines = capture.messages();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "reloading the user configuration from " + config.string()),
              lines.end());
    messages.insert(messages.end(), lines.begin(), lines.end());
    for (const std::string& m : messages) {
        EXPECT_EQ(m.find(secret), std::string::npos) << m;
        EXPECT_EQ(m.find(value), std::string::npos) << m;
        EXPECT_EQ(m.find("cfg-55d2e8"), std::string::npos) << m;
    }
}

// A ring whose nodes authenticate every connection: the administrator
// signs in with the nodes' own user, a user made by CREATE USER with the
// secret key of its security file, and each is held to its rights.
class GrantsTakeEffect : public ::testing::Test {
protected:
    GrantsTakeEffect() : credentials_{node::test_credentials::generate("admin")}, cluster_{options()}
    {
        cluster_key_ = credentials_.cluster_public_key_text();
        admin_ = connect("admin", credentials_.user_secret_key_text());
        dir_ = fs::path(::testing::TempDir()) / fmt::format("grants_take_effect_{}", ::getpid());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    ~GrantsTakeEffect() override
    {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    node::node_options options() const
    {
        node::node_options o;
        o.count = 3;
        o.security = credentials_.node_side();
        return o;
    }

    std::unique_ptr<zdr::client::handle> connect(const std::string& user, const std::string& secret)
    {
        zdr::client::handle_options o;
        o.timeout_ms = 10000;
        auto h = std::make_unique<zdr::client::handle>(o);
        EXPECT_EQ(h->set_encryption(2), zdr_e_ok); // the nodes seal their replies
        EXPECT_EQ(h->set_cluster_public_key(cluster_key_.c_str()), zdr_e_ok);
        EXPECT_EQ(h->set_user_credentials(user.c_str(), secret.c_str()), zdr_e_ok);
        const std::string uri = cluster_.uri();
        EXPECT_EQ(h->connect(uri.c_str()), zdr_e_ok) << user;
        return h;
    }

    // A user made by the administrator, signed in with its security file.
    std::unique_ptr<zdr::client::handle> new_user(const std::string& name, const std::string& rights)
    {
        const fs::path file = dir_ / (name + ".key");
        EXPECT_EQ(code_of(*admin_, fmt::format("CREATE USER '{}' UID = 21 USER_SECURITY_FILE = '{}' {}", name,
                                               file.string(), rights)),
                  zdr_e_ok);
        const std::string document = read_file(file);
        return connect(name, document.substr(document.find("\"secret_key\": \"") + 15, 45));
    }

    static zdr_error_t code_of(zdr::client::handle& h, const std::string& text)
    {
        zdr_query_result_t* view = nullptr;
        const zdr_error_t code = zdr::query::run_query(h, text.data(), text.data() + text.size(), &view);
        if (view != nullptr) h.tracker().untrack(view);
        return code;
    }

    node::test_credentials credentials_;
    node::node_cluster cluster_;
    std::string cluster_key_;
    std::unique_ptr<zdr::client::handle> admin_;
    fs::path dir_;
};

TEST_F(GrantsTakeEffect, ATableIsReadOnlyOnceSelectIsGranted)
{
    ASSERT_EQ(code_of(*admin_, "CREATE TABLE t ($timestamp TIMESTAMP, p DOUBLE) SHARD_SIZE = 1h"), zdr_e_ok);
    const auto reader = new_user("reader", "");
    ASSERT_TRUE(reader);

    // Without a grant the nodes refuse the read, and the reader can neither
    // give itself the right nor make tables or users.
    EXPECT_EQ(code_of(*reader, "SELECT p FROM t"), zdr_e_access_denied);
    EXPECT_EQ(code_of(*reader, "GRANT SELECT ON t TO reader"), zdr_e_access_denied);
    EXPECT_EQ(code_of(*reader, "CREATE TABLE u ($timestamp TIMESTAMP, p DOUBLE)"), zdr_e_access_denied);
    EXPECT_EQ(code_of(*reader, fmt::format("CREATE USER 'x' USER_SECURITY_FILE = '{}'", (dir_ / "x.key").string())),
              zdr_e_access_denied);
    EXPECT_FALSE(fs::exists(dir_ / "x.key")); // refused: the file it reserved is gone

    ASSERT_EQ(code_of(*admin_, "GRANT SELECT ON t TO reader"), zdr_e_ok);
    EXPECT_EQ(code_of(*reader, "SELECT p FROM t"), zdr_e_ok);
    ASSERT_EQ(code_of(*admin_, "REVOKE SELECT ON t FROM reader"), zdr_e_ok);
    EXPECT_EQ(code_of(*reader, "SELECT p FROM t"), zdr_e_access_denied);
}

TEST_F(GrantsTakeEffect, UserWideRightsAndSuperUsers)
{
    ASSERT_EQ(code_of(*admin_, "CREATE TABLE t ($timestamp TIMESTAMP, p DOUBLE) SHARD_SIZE = 1h"), zdr_e_ok);
    const auto analyst = new_user("analyst", "PRIVILEGES = SELECT, CREATE");
    EXPECT_EQ(code_of(*analyst, "SELECT p FROM t"), zdr_e_ok);
    EXPECT_EQ(code_of(*analyst, "CREATE TABLE mine ($timestamp TIMESTAMP, p DOUBLE)"), zdr_e_ok);
    // DENIED overrides everything the user held.
    ASSERT_EQ(code_of(*admin_, "ALTER USER 'analyst' SET PRIVILEGES = DENIED"), zdr_e_ok);
    EXPECT_EQ(code_of(*analyst, "SELECT p FROM t"), zdr_e_access_denied);
    // A super user needs no privilege at all.
    const auto root = new_user("root", "SUPERUSER");
    EXPECT_EQ(code_of(*root, "SELECT p FROM t"), zdr_e_ok);
    EXPECT_EQ(code_of(*root, "DROP USER 'analyst'"), zdr_e_ok);
}

} // namespace

} // namespace test_user_statements_cluster
