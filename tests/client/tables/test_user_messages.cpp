// User management requests and the credentials document.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "tests/client/tables/bytes.hpp"
#include "zdr/client/bodies/users_and_grants.hpp"
#include "zdr/client/tables/user_management.hpp"
#include "zdr/json/json.hpp"

namespace {

using namespace zdr::client;
using namespace zdr::test::tables;

// Sorting and removing repeats is done by sorted_user_names before encoding: {"b", "a", "b"}
// becomes {"a", "b"}. Fields left unset still take their place: the user id goes as FF FF FF FF
// 0F, both optional booleans as 04, the privileges and the key as 00.
TEST(UserMessages, DropSendsSortedNamesOnce)
{
    const std::vector<std::string> names = {"b", "a", "b"};
    user_management_request r;
    r.kind = user_management_kind::drop;
    r.user_names = sorted_user_names(names);
    EXPECT_EQ(r.user_names, (std::vector<std::string>{"a", "b"}));
    const auto m = encode_user_management_request(r);
    EXPECT_EQ(to_hex(m.payload), "2F 00 00 02 02 01 61 01 62 FF FF FF FF 0F 04 04 00 00");
}

TEST(UserMessages, PrivilegesAreNormalised)
{
    user_management_request r;
    r.kind = user_management_kind::set_privileges;
    r.user_names = {"u"};
    // Once the denied bit is set the other privileges are dropped, so 1 | 2 goes out as 01.
    r.privileges = 1 | 2; // DENIED plus SELECT
    r.super_user = true;
    const auto m = encode_user_management_request(r);
    // 80 80 is the super_user option, present and true; the 04 after it is the disabled option,
    // which is not set.
    EXPECT_EQ(to_hex(m.payload), "2F 00 00 05 01 01 75 FF FF FF FF 0F 80 80 04 01 00");

    // The same request is used again, so the user name and super_user = true carry over from
    // above.
    r.kind = user_management_kind::create;
    r.user_id = 7;
    r.disabled = false;
    // Only the bit 2 is sent; the two high bits of 0x300002 are removed. With disabled set to
    // false the options now read 80 80 80 04: present and true, present and false.
    r.privileges = 0x300002;
    r.public_key = "AB==";
    EXPECT_EQ(to_hex(encode_user_management_request(r).payload),
              "2F 00 00 01 01 01 75 07 80 80 80 04 02 04 41 42 3D 3D");
}

TEST(UserMessages, ConfigRequest)
{
    // The text is sent even when it is empty, as the length 00, so both kinds have the same
    // layout.
    EXPECT_EQ(to_hex(encode_user_config_request({user_config_kind::reload, {}}).payload), "1D 00 00 01 00");
    EXPECT_EQ(to_hex(encode_user_config_request({user_config_kind::reload_from_text, "{}"}).payload),
              "1D 00 00 02 02 7B 7D");
}

TEST(UserMessages, BroadcastBodies)
{
    const auto r29 = encode_user_config_reload_request({3, "bob"});
    EXPECT_EQ(to_hex(r29.payload), "1D 00 00 03 03 62 6F 62");
    EXPECT_EQ(r29.payload_kind, 0u);

    const std::vector<std::string> names{"a", "bc"};
    // The unset option is the single byte 04, while true takes two, 80 80. The user id 300 is 2 *
    // 128 + 44 and goes as AC 02.
    const auto r47 = encode_users_change_request({1, names, 300, std::nullopt, true, 5, "P"});
    EXPECT_EQ(to_hex(r47.payload), "2F 00 00 01 02 01 61 02 62 63 AC 02 04 80 80 05 01 50");
    EXPECT_EQ(r47.payload_kind, 0u);

    const auto empty = encode_users_change_request({0, {}, 0, false, std::nullopt, 0, ""});
    EXPECT_EQ(to_hex(empty.payload), "2F 00 00 00 00 00 80 04 04 00 00");
}

// The scratch of 47 counts the user id at five bytes (a 32-bit varint) and
// each optional boolean at two: the widest values must still fit.
TEST(UserMessages, ScratchBoundsTheWidestBodies)
{
    const std::vector<std::string> names(7, std::string(300, 'n'));
    const std::string key(44, 'k'); // the fields only view it
    // The count runs from no names up to all seven. Each name has 300 characters, so its length
    // prefix needs two bytes and not one.
    for (std::size_t n = 0; n <= names.size(); ++n) {
        // Both options are present and the privileges are all ones, which needs a varint of ten
        // bytes.
        const users_change_fields f{0xFF, std::span{names}.first(n), 0xFFFFFFFFu, true, false, ~0ull, key};
        EXPECT_LE(measure_scratch([&](auto& w) { bodies::users_change(w, f); }), users_change_scratch(f));
        EXPECT_NO_THROW((void)encode_users_change_request(f));
    }
    const std::string config(1000, 't'); // the fields only view it
    const user_config_reload_fields c{0xFF, config};
    // The bound is a constant that does not depend on the text, and a text of 1000 characters must
    // still keep within it.
    EXPECT_LE(measure_scratch([&](auto& w) { bodies::user_config_reload(w, c); }), user_config_reload_scratch);
    EXPECT_NO_THROW((void)encode_user_config_reload_request(c));
}

TEST(CredentialsDocument, TwoMembersWrittenLikeThePrettyWriter)
{
    const std::string secret(44, 'A');
    // The quote in the name checks that the document escapes its values as the JSON writer does.
    const auto d = credentials_document::make("al\"ice", secret);
    boost::json::object o;
    o["username"] = "al\"ice";
    o["secret_key"] = secret;
    // The comparison is on the exact text, so member order, line breaks and the indent of 4 all
    // count.
    EXPECT_EQ(d.text(), zdr::json::pretty_print(o, 4));
    boost::json::value parsed;
    ASSERT_FALSE(zdr::json::parse(d.text(), parsed));
    ASSERT_EQ(parsed.as_object().size(), 2u);
    EXPECT_EQ(parsed.at("secret_key").as_string().size(), 44u);
}

TEST(CredentialsDocument, MovingLeavesNoCopy)
{
    auto d = credentials_document::make("u", std::string(44, 'S'));
    credentials_document e{std::move(d)};
    // The moved-from object is read on purpose: the move has to leave the source empty, or the
    // secret would exist twice.
    EXPECT_TRUE(d.empty());
    EXPECT_FALSE(e.empty());
    e.wipe();
    EXPECT_TRUE(e.empty());
}

class CredentialsFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name keep test processes that run at the same time out of
        // each other's directory. Anything left there by an earlier run is removed first.
        dir_ =
            std::filesystem::temp_directory_path() / ("zdr_credentials_" + std::to_string(::getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // A file that cannot be opened reads as an empty string, so compare the result with text that
    // is not empty.
    static std::string read(const std::filesystem::path& p)
    {
        std::ifstream f{p};
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    std::filesystem::path dir_;
};

TEST_F(CredentialsFile, OwnerOnlyAndWipedAfterWriting)
{
    auto d = credentials_document::make("u", std::string(44, 'K'));
    // The text is copied before the call, since writing the file empties the document.
    const std::string expected = d.text();
    const auto path = dir_ / "user.json";
    ASSERT_FALSE(write_credentials_file(path, d));
    EXPECT_TRUE(d.empty());
    EXPECT_EQ(read(path), expected);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator{dir_}, {}), 1);
}

TEST_F(CredentialsFile, NeverWritesThroughALink)
{
    const auto victim = dir_ / "victim";
    {
        // The inner block closes the stream, so "keep" is on disk before the link is made.
        std::ofstream f{victim};
        f << "keep";
    }
    const auto path = dir_ / "user.json";
    std::filesystem::create_symlink(victim, path);
    auto d = credentials_document::make("u", std::string(44, 'K'));
    ASSERT_FALSE(write_credentials_file(path, d));
    EXPECT_EQ(read(victim), "keep");
    // is_symlink looks at the path itself and does not follow it. The link must have been replaced
    // by a regular file, with its old target unchanged.
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_NE(read(path).find("\"username\""), std::string::npos);
}

TEST_F(CredentialsFile, FailureStillWipes)
{
    auto d = credentials_document::make("u", std::string(44, 'K'));
    // The parent directory does not exist, so the write returns an error. The document must be
    // empty even then, so a caller cannot use it for a second try.
    EXPECT_TRUE(write_credentials_file(dir_ / "missing" / "user.json", d));
    EXPECT_TRUE(d.empty());
}

} // namespace
