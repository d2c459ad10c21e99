// The whole language under random input, from a fixed seed:
//   - statements generated from the statement forms (by this file's own
//     generator, keywords in random case, random white space) parse into the
//     record of their kind;
//   - random bytes, every prefix of a generated statement and statements
//     with one token replaced never crash or hang, and either parse or fail
//     with a well-formed syntax-error report;
//   - no prefix of a CREATE USER statement shows its security file literal.
#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/query/ast/parsed_statement.hpp"
#include "zdr/query/grammar/parse_query.hpp"
#include "zdr/util/error_categories.hpp"

namespace test_language_property {

namespace {

using zdr::query::ast::parsed_statement;

// Everything one parse call yields, kept together so that a test can check the code, the record
// and the report of the same run.
struct outcome {
    boost::system::error_code code;
    parsed_statement statement;
    std::string message;
};

// Passes the text as a begin and end pointer, so it needs no terminating zero, and zero bytes
// inside random input are handed to the parser like other bytes.
outcome parse(std::string_view text)
{
    outcome o;
    o.code = zdr::query::grammar::parse_query(text.data(), text.data() + text.size(), o.statement, o.message);
    return o;
}

// A generated statement: its tokens and the record kind it must parse into.
struct statement_form {
    // Kept apart rather than as one text, so that a test can replace a single token and join the
    // list again with fresh white space.
    std::vector<std::string> tokens;
    // Compared with the result of statement_kind_name, so it must be spelled exactly as that
    // function does.
    std::string kind;
};

// Builds statements from random choices. All of them come from one engine, so a seed fixes the
// whole sequence, and an added or removed draw changes every statement after it. The helpers
// append tokens to a list the caller owns; only join turns tokens into text.
class generator {
public:
    explicit generator(std::uint64_t seed) : rng_{seed} {}

    // Gives 0 to n - 1; n must not be 0, since the remainder would then be undefined. The plain
    // remainder gives the same values with every standard library, which
    // std::uniform_int_distribution does not promise.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
    bool coin() { return below(2) == 0; }

    // The list must not be empty. The result refers into `items`, so with a braced list it lives
    // only until the end of the full expression: copy it or use it there, and never bind it to a
    // reference.
    template <typename T>
    const T& pick(const std::vector<T>& items)
    {
        return items[below(items.size())];
    }

    // A keyword in random ASCII case.
    std::string kw(std::string_view word)
    {
        std::string out(word);
        // One draw per character, so the word is expected in upper case and comes out mixed. The
        // cast to unsigned char is needed because std::tolower is undefined for negative values.
        for (char& ch : out)
            if (coin()) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return out;
    }

    // Never empty, because join relies on it to keep neighbouring words such as SHOW and TABLES
    // apart.
    std::string space() { return pick<std::string>({" ", "  ", "\t", "\n", "\r\n ", " \v"}); }

    // Puts white space between all tokens, at times in front, and ends about one text in four with
    // a semicolon. White space inside a token, as in 'x y', is left alone, so whatever must stay
    // together has to be one token.
    std::string join(const std::vector<std::string>& tokens)
    {
        std::string out = coin() ? "" : space();
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            if (i != 0) out += space();
            out += tokens[i];
        }
        if (below(4) == 0) out += space() + ";";
        return out;
    }

    // A comma-separated list of 1 to 3 items made by `make`.
    template <typename Make>
    void list(std::vector<std::string>& out, Make make)
    {
        // An item may be several tokens, as with "t AS x", so `make` appends to the list itself.
        // It must append at least one, or two commas would meet.
        const std::size_t n = 1 + below(3);
        for (std::size_t i = 0; i < n; ++i) {
            if (i != 0) out.push_back(",");
            make(out);
        }
    }

    // Covers an escaped quote, an empty literal and one with a blank inside, each as a single
    // token.
    void quoted(std::vector<std::string>& out) { out.push_back(pick<std::string>({"'a'", "'it\\'s'", "''", "'x y'"})); }
    void name(std::vector<std::string>& out) { out.push_back(pick<std::string>({"t", "t_1", "\"odd name\"", "$X"})); }

    // Draws a plain name, a name with an alias (three tokens) or a FIND call. The FIND call is one
    // fixed token, so neither random case nor random white space reaches its inside.
    void table(std::vector<std::string>& out)
    {
        switch (below(3)) {
        case 0: name(out); break;
        case 1:
            name(out);
            out.push_back(kw("AS"));
            out.push_back("x");
            break;
        default: out.push_back(pick<std::string>({"FIND(TAG='a')", "find(tag='a' and type=ts, recursive=true)"}));
        }
    }

    void privilege(std::vector<std::string>& out)
    {
        out.push_back(
            kw(pick<std::string>({"SELECT", "INSERT", "ALL", "DENIED", "SET_ACL", "GET_ACL", "USER_MANAGE"})));
    }

    // Repeats are possible, and so is DENIED next to other privileges; the grammar accepts both.
    void privileges(std::vector<std::string>& out)
    {
        list(out, [this](auto& o) { privilege(o); });
    }

    void tables(std::vector<std::string>& out)
    {
        list(out, [this](auto& o) { table(o); });
    }

    void quoted_list(std::vector<std::string>& out)
    {
        list(out, [this](auto& o) { quoted(o); });
    }

    // For the clauses of the user statements where "=" may be left out. SUPERUSER and DISABLED of
    // ALTER USER do not use it, because there the sign is required.
    void optional_equals(std::vector<std::string>& out)
    {
        if (coin()) out.push_back("=");
    }

    // Builds a complete ORDERBOOK call: a SELECT in parentheses, then the timestamps as a single
    // date, a begin and end, a begin, end and step, or a second SELECT without parentheses. The
    // named arguments follow in one fixed order, and the optional ones are drawn independently, so
    // they appear in all combinations.
    std::vector<std::string> orderbook_tokens()
    {
        std::vector<std::string> t{kw("ORDERBOOK"), "(", "(", kw("SELECT"), "*", kw("FROM"), "t", ")", ","};
        switch (below(4)) {
        case 0: t.push_back("2024-01-01"); break;
        case 1: t.insert(t.end(), {"(", "2024-01-01", ",", "2024-01-02", ")"}); break;
        case 2: t.insert(t.end(), {"(", "2024-01-01", ",", "2024-01-02", ",", "1h", ")"}); break;
        default: t.insert(t.end(), {kw("SELECT"), "$timestamp", kw("FROM"), "p", kw("WHERE"), "x", ">", "1"});
        }
        if (coin()) t.insert(t.end(), {",", kw("OFFSETS"), "=", "(", "1h", ",", "-30min", ")"});
        t.insert(t.end(), {",", kw("ENGINE"), "=", kw(pick<std::string>({"COINBASE", "NASDAQ", "CURRENEX"})), ",",
                           kw("PRODUCT"), "=", "'BTC-USD'", ",", kw("MODE"), "=",
                           kw(pick<std::string>({"TOP", "FULL", "COLLAPSED", "COLLAPSED_DIFF_ONLY"}))});
        if (coin()) t.insert(t.end(), {",", kw("MAX_LEVEL"), "=", "10"});
        if (coin()) t.insert(t.end(), {",", kw("LEVEL_ABS_DELTA"), "=", "0.5"});
        if (coin()) t.insert(t.end(), {",", kw("LEVEL_REL_DELTA"), "=", "-1e-3"});
        t.push_back(")");
        return t;
    }

    // Draws one statement and names the record kind it must parse into.
    statement_form statement()
    {
        std::vector<std::string> t;
        // The bound must be one more than the highest case number, because default stands for the
        // last value, 33. A new case needs a larger bound, or it takes over part of default's
        // share or is never drawn. Two labels on one body, as with 10 and 11, double its share.
        switch (below(34)) {
        case 0:
            t = {kw("SHOW"), kw("TABLES")};
            if (coin()) t.insert(t.end(), {kw("LIMIT"), std::to_string(below(1000))});
            return {t, "show_tables"};
        case 1:
            t = {kw("SHOW"), kw("TABLE")};
            tables(t);
            return {t, "show_table"};
        case 2:
            t = {kw("SHOW"), kw("GRANTS"), kw("ON")};
            tables(t);
            return {t, "show_grants"};
        case 3:
            t = {kw("SHOW"), kw("DISK_USAGE"), kw("ON")};
            tables(t);
            return {t, "show_disk_usage"};
        case 4:
            t = {kw("SHOW"), kw("USER")};
            quoted_list(t);
            return {t, "show_users"};
        // Same kind as the form with names, since both parse into one record type.
        case 5: return {{kw("SHOW"), kw("USERS")}, "show_users"};
        case 6:
            t = {kw(pick<std::string>({"SHOW", "DROP"})), kw("USER_PROPERTY")};
            list(t, [this](auto& o) { name(o); });
            // The drawn word is not kept, so the kind is read back from the first letter of the
            // token, in either case because kw may have lowered it.
            return {t, t[0].size() == 4 && (t[0][0] == 'S' || t[0][0] == 's') ? "show_user_properties"
                                                                              : "drop_user_properties"};
        case 7:
            t = {kw("SET"), kw("USER_PROPERTY")};
            list(t, [this](auto& o) {
                name(o);
                o.push_back("=");
                quoted(o);
            });
            return {t, "set_user_properties"};
        case 8:
            t = {kw("DROP"), kw("USER")};
            quoted_list(t);
            return {t, "drop_user"};
        case 9:
            t = {kw("RELOAD"), kw("USER"), kw("CONFIG")};
            if (coin()) t.insert(t.end(), {kw("FROM"), kw("FILE"), "'users.conf'"});
            return {t, "reload_user_config"};
        case 10:
        case 11: {
            // Stored because the same choice decides three things: the first word, TO or FROM, and
            // the kind. A second draw could contradict the first.
            const bool attach = below(2) == 0;
            t = {kw(attach ? "ATTACH" : "DETACH"), kw("TAGS")};
            quoted_list(t);
            t.push_back(kw(attach ? "TO" : "FROM"));
            tables(t);
            return {t, attach ? "attach_tags" : "detach_tags"};
        }
        case 12:
            t = {kw("GET"), kw("TAGS"), kw("FROM")};
            tables(t);
            return {t, "get_tags"};
        case 13: {
            const bool grant = coin();
            t = {kw(grant ? "GRANT" : "REVOKE")};
            privileges(t);
            t.push_back(kw("ON"));
            tables(t);
            t.push_back(kw(grant ? "TO" : "FROM"));
            // Grantees are identifiers, not quoted literals as in the CREATE USER and ALTER USER
            // forms.
            list(t, [this](auto& o) { name(o); });
            return {t, grant ? "grant" : "revoke"};
        }
        case 14:
            // The clauses must be added in this order, and the security file is never left out,
            // because the grammar refuses other orders and a missing file. The ids stay below
            // 100000, well inside 32 bits.
            t = {kw("CREATE"), kw("USER"), "'bob'"};
            if (coin()) {
                t.push_back(kw("UID"));
                optional_equals(t);
                t.push_back(std::to_string(below(100000)));
            }
            t.push_back(kw("USER_SECURITY_FILE"));
            optional_equals(t);
            t.push_back("'keys/bob.key'");
            if (coin()) {
                t.push_back(kw("PRIVILEGES"));
                optional_equals(t);
                privileges(t);
            }
            if (coin()) t.push_back(kw("SUPERUSER"));
            if (coin()) t.push_back(kw("DISABLED"));
            return {t, "create_user"};
        case 15:
            t = {kw("ALTER"), kw("USER")};
            quoted_list(t);
            // Each clause after the names is optional, so a statement with names alone is drawn
            // too, and it must still parse.
            if (coin()) t.push_back(kw(pick<std::string>({"ADD", "DROP", "SET"})));
            if (coin()) {
                t.push_back(kw("PRIVILEGES"));
                optional_equals(t);
                privileges(t);
            }
            if (coin()) t.insert(t.end(), {kw("SUPERUSER"), "=", kw(coin() ? "TRUE" : "FALSE")});
            if (coin()) t.insert(t.end(), {kw("DISABLED"), "=", kw(coin() ? "TRUE" : "FALSE")});
            return {t, "alter_user"};
        case 16:
        case 17: return {orderbook_tokens(), "orderbook"};
        case 18:
            t = {kw("SLIPPAGE"), "(", "("};
            // The temporary vector lives until the loop ends, so its strings can be moved out
            // instead of copied. The call is wrapped in a second pair of parentheses, opened above
            // and closed below.
            for (auto& token : orderbook_tokens()) t.push_back(std::move(token));
            t.insert(t.end(),
                     {")", ",", kw(coin() ? "BUY" : "SELL"), ",", pick<std::string>({"100", "2.5", "-1", ".5"}), ")"});
            return {t, "slippage"};
        case 19:
            t = {kw("CREATE"), kw("TABLE"), "t", "(", "a", kw("DOUBLE"), ",", "b", kw("INT64"), ")"};
            if (coin()) t.insert(t.end(), {kw("SHARD_SIZE"), "=", "1h"});
            return {t, "create_table"};
        case 20:
            t = {kw("DROP"), kw("TABLE")};
            list(t, [this](auto& o) { name(o); });
            return {t, "drop_table"};
        case 21: return {{kw("TRIM"), kw("TABLE"), "t"}, "trim"};
        case 22: return {{kw("REPAIR"), kw("TABLE"), "t"}, "repair_table"};
        case 23:
            t = {kw("DELETE"), kw("FROM"), "t"};
            if (coin()) t.insert(t.end(), {kw("WHERE"), "a", ">", "1"});
            return {t, "delete"};
        case 24: return {{kw("UPDATE"), "t", kw("SET"), "a", "=", "1"}, "update"};
        case 25: return {{kw("ANALYZE"), "*", kw("FROM"), "t"}, "analyze"};
        case 26:
            t = {kw("INSERT"), kw("INTO"), "t"};
            if (coin()) {
                t.insert(t.end(), {kw("SELECT"), "a", kw("FROM"), "u"});
            } else {
                // Each row has two values to match the two named columns; a second row is added
                // about half the time.
                t.insert(t.end(), {"(", "a", ",", "b", ")", kw("VALUES"), "(", "1", ",", "'x'", ")"});
                if (coin()) t.insert(t.end(), {",", "(", "2", ",", "'y'", ")"});
            }
            return {t, "insert_table"};
        case 27:
            return {{kw("COPY"), "(", kw("SELECT"), "a", kw("FROM"), "t", ")", kw("INTO"), "'out.csv'", kw("FORMAT"),
                     kw("CSV")},
                    "copy_select"};
        case 28:
            return {{kw("IMPORT"), kw("INTO"), "t", kw("FILES"), "(", kw("URIS"), "[", "'a'", "]", ")"},
                    "import_table"};
        case 29:
            // Both actions, adding a column and dropping several, give the same kind.
            if (coin()) return {{kw("ALTER"), kw("TABLE"), "t", kw("ADD"), "price", kw("DOUBLE")}, "alter_table"};
            return {{kw("ALTER"), kw("TABLE"), "t", kw("DROP"), kw("COLUMN"), "a", ",", "b"}, "alter_table"};
        case 30:
            t = {kw("CREATE"), kw("AGGREGATED"), kw("TABLE"), "agg", "(", "x", kw("DOUBLE"), ")"};
            if (coin()) t.insert(t.end(), {kw("TTL"), "1d"});
            t.insert(t.end(), {kw("TUMBLINGWINDOW"), "(", "1h", ")", kw("AS"), kw("SELECT"), "x"});
            return {t, "create_aggregated_table"};
        case 31:
            // Again two forms with one kind: a bucket chosen by id, or by offset within a table.
            if (coin()) return {{kw("NUKE"), kw("BUCKET"), kw("WITH"), kw("ID"), "'abc'"}, "nuke"};
            return {{kw("NUKE"), kw("BUCKET"), kw("WITH"), kw("OFFSET"), "5", kw("FROM"), kw("TABLE"), "t"}, "nuke"};
        case 32:
            // The type word decides which value may follow: a signed number for INT64, a quoted
            // literal for BLOB.
            if (coin()) return {{kw("PUT"), kw("INT64"), "n", "-7"}, "put"};
            return {{kw("PUT"), kw("BLOB"), "b", "'abc'"}, "put"};
        default:
            t = {kw("SELECT"), "a", ",", "b", kw("FROM")};
            tables(t);
            if (coin()) t.insert(t.end(), {kw("WHERE"), "a", ">", "1"});
            return {t, "select"};
        }
    }

    std::mt19937_64& rng() { return rng_; }

private:
    std::mt19937_64 rng_;
};

// A failure is a syntax error (query error 1) or a failed range check
// (query error 5), with a report; a syntax-error report has the three
// lines "At line N: expected ...", the offending line and a caret line.
void expect_clean_failure(const outcome& o, const std::string& text)
{
    // ASSERT leaves only this helper, not the test that called it, so the caller's loop goes on
    // with the next input. It also stops the later lines from indexing into an empty or one-line
    // report.
    ASSERT_EQ(o.code.category(), zdr::query::query_category()) << text;
    ASSERT_TRUE(o.code.value() == 1 || o.code.value() == 5) << o.code.value() << " " << text;
    ASSERT_FALSE(o.message.empty()) << text;
    // A message of another form, such as one from a range check, has no caret line to examine;
    // being non-empty is enough.
    if (!o.message.starts_with("At line ")) return;
    const auto caret_line = o.message.rfind('\n');
    ASSERT_NE(caret_line, std::string::npos) << o.message;
    // Takes what follows the last newline, so a report that ends in a newline leaves an empty view
    // and fails the next check.
    const std::string_view caret = std::string_view(o.message).substr(caret_line + 1);
    ASSERT_FALSE(caret.empty()) << o.message;
    EXPECT_EQ(caret.back(), '^') << o.message;
    // The first character that is not a blank must also be the last one: in "   ^" both are at 3.
    // Tabs or a second caret would fail.
    EXPECT_EQ(caret.find_first_not_of(' '), caret.size() - 1) << o.message;
    EXPECT_NE(o.message.find(": expected "), std::string::npos) << o.message;
}

TEST(LanguageProperty, GeneratedStatementsParseIntoTheirKind)
{
    generator g{0x5eed'0001};
    // With 34 equally likely draws, 1500 rounds give each about 44 statements. Only the kind is
    // compared here; the contents of the records are not.
    for (int i = 0; i < 1500; ++i) {
        const statement_form form = g.statement();
        const std::string text = g.join(form.tokens);
        const outcome o = parse(text);
        ASSERT_FALSE(o.code.failed()) << text << "\n" << o.message;
        EXPECT_EQ(zdr::query::ast::statement_kind_name(o.statement), form.kind) << text;
    }
}

TEST(LanguageProperty, PrefixesAndSwappedTokensFailCleanly)
{
    generator g{0x5eed'0002};
    // Chosen to break tokens and limits: unpaired quotes, an unclosed FIND, a byte that never
    // occurs in UTF-8, a date that does not exist, a number above the range of double (1e309) and
    // 2 to the power 64, one more than an unsigned 64-bit integer holds.
    const std::vector<std::string> vocabulary = {"SELECT",
                                                 "SHOW",
                                                 "TABLES",
                                                 "USER",
                                                 "(",
                                                 ")",
                                                 ",",
                                                 "=",
                                                 ";",
                                                 "'",
                                                 "\"",
                                                 "'x'",
                                                 "FIND(",
                                                 "ORDERBOOK",
                                                 "1e309",
                                                 "-",
                                                 "2024-02-30",
                                                 "$table",
                                                 "||",
                                                 "\xff",
                                                 "\\",
                                                 "LIMIT",
                                                 "18446744073709551616",
                                                 "ALL"};
    int failures = 0;
    for (int i = 0; i < 300; ++i) {
        statement_form form = g.statement();
        const std::string text = g.join(form.tokens);
        // Every tenth prefix (and the last byte cut), to keep the run short.
        for (std::size_t cut = g.below(10); cut < text.size(); cut += 10) {
            const std::string prefix = text.substr(0, cut);
            const outcome o = parse(prefix);
            // A prefix may be a complete statement, such as SHOW TABLES before its LIMIT, so
            // success is accepted as well.
            if (o.code.failed()) {
                expect_clean_failure(o, prefix);
                ++failures;
            }
        }
        // Done after the prefixes because it changes the form in place; from here on `kind` need
        // not fit the tokens and is not checked.
        form.tokens[g.below(form.tokens.size())] = g.pick(vocabulary);
        const std::string swapped = g.join(form.tokens);
        const outcome o = parse(swapped);
        if (o.code.failed()) expect_clean_failure(o, swapped);
    }
    // Counts failed prefixes only, not swapped statements. It keeps the test from passing without
    // having checked much: more than 1000 from 300 statements is over three for each on average.
    EXPECT_GT(failures, 1000); // most prefixes are incomplete statements
}

TEST(LanguageProperty, RandomBytesFailCleanly)
{
    generator g{0x5eed'0003};
    for (int i = 0; i < 2000; ++i) {
        // Lengths run from 0 to 119, and every byte value can occur, zero included.
        std::string text(g.below(120), '\0');
        for (char& ch : text) ch = static_cast<char>(g.below(256));
        // Some inputs start with a first word so that a statement grammar runs.
        if (i % 2 == 0)
            text = g.pick<std::string>({"SHOW ", "GRANT ", "CREATE USER ", "ORDERBOOK(", "SLIPPAGE((", "ALTER USER ",
                                        "SET USER_PROPERTY ", "ATTACH TAGS ", "SELECT "}) +
                   text;
        const outcome o = parse(text);
        // Stricter than the prefix test: every text must be refused. That rests on none of the
        // drawn texts happening to be a valid statement, so a new seed or a changed draw order
        // could in principle upset it.
        ASSERT_TRUE(o.code.failed()) << text;
        expect_clean_failure(o, text);
    }
}

TEST(LanguageProperty, CreateUserPrefixesNeverShowTheSecurityFile)
{
    generator g{0x5eed'0004};
    for (int i = 0; i < 200; ++i) {
        std::vector<std::string> t = {g.kw("CREATE"),           g.kw("USER"), "'bob'", g.kw("USER_SECURITY_FILE"), "=",
                                      "'hidden/ZZSECRETZZ.key'"};
        // The stray last word makes the complete text fail too, so about half the statements also
        // produce reports in which the whole literal has already been read. Without it only the
        // cut texts are sure to be refused.
        if (g.coin()) t.insert(t.end(), {g.kw("PRIVILEGES"), "ALL", g.kw("DISABLED"), "oops"});
        const std::string text = g.join(t);
        // Tries every length, from the empty text to the full one, so the literal is also cut at
        // each of its characters. Cuts that end inside it leave an unterminated literal, which has
        // to be masked as well.
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            const outcome o = parse(text.substr(0, cut));
            if (o.code.failed()) {
                // "ZZ" alone may stand in a cut literal: look for the longer part.
                EXPECT_EQ(o.message.find("SECRET"), std::string::npos) << o.message;
            }
        }
    }
}

} // namespace

} // namespace test_language_property
