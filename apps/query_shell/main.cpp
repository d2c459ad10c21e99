// zdr_query_shell: runs statements through zdr_query and prints each result.
//
//   zdr_query_shell URI [--keep-going] [[--rows-only] STATEMENT]...
//
// For every statement: a line "> STATEMENT", then the result table (the
// column names, then one line per row, values separated by " | "; NULL for
// a null value; timestamps in UTC) and "(N rows)", "ok" for a statement
// without a result table, or "failed: CODE MESSAGE". After --rows-only only
// the "(N rows)" line of the next statement's result is printed.
//
// Without a STATEMENT argument the statements come from standard input, as
// a script: each ends at a ';' outside quoted texts and names, or at the end
// of the input. They run as they are read, so a terminal or a pipe can feed
// them one at a time.
//
// The first failure ends the run unless --keep-going is given. The exit
// status is 0 when every statement succeeded, 1 when one failed, 2 on a
// usage or connection error.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "zdr/client/handle.hpp"
#include "zdr/network/endpoint.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/zdr_api.h"

namespace {

constexpr const char* usage_text = "usage: zdr_query_shell URI [--keep-going] [[--rows-only] STATEMENT]...\n"
                                   "\n"
                                   "Runs each STATEMENT on the cluster named by URI (zdr://host:port,...) and prints\n"
                                   "\"> STATEMENT\", then its result: the column names, one line per row (values\n"
                                   "separated by \" | \", NULL for a null value, timestamps in UTC) and \"(N rows)\";\n"
                                   "\"ok\" for a statement without a result table; \"failed: CODE MESSAGE\" for a\n"
                                   "statement that failed.\n"
                                   "\n"
                                   "Without a STATEMENT the statements are read from standard input, as a script:\n"
                                   "each ends at a ';' outside quoted texts ('...') and names (\"...\"), in which a\n"
                                   "backslash keeps the next character, or at the end of the input.\n"
                                   "\n"
                                   "  --rows-only    print only the \"(N rows)\" line of the next statement's result;\n"
                                   "                 given before standard input is read, of every statement read\n"
                                   "  --keep-going   run the statements after a failed one too (the exit status\n"
                                   "                 stays 1)\n"
                                   "  --help         print this text\n"
                                   "\n"
                                   "Exit status: 0 when every statement succeeded, 1 when one failed (the first\n"
                                   "failure ends the run unless --keep-going), 2 on a usage or connection error.\n";

std::string timestamp_text(std::int64_t sec, std::int64_t nsec)
{
    if (sec == INT64_MIN && nsec == INT64_MIN) return "NULL";
    const std::time_t t = static_cast<std::time_t>(sec);
    std::tm utc{};
    if (::gmtime_r(&t, &utc) == nullptr) return fmt::format("{}.{:09}", sec, nsec);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    return fmt::format("{}.{:09}Z", text, nsec);
}

std::string cell_text(const zdr_query_cell_t& c)
{
    const auto& p = c.payload;
    switch (c.type) {
    case zdr_query_cell_none: return "NULL";
    case zdr_query_cell_double: return std::isnan(p.double_) ? "NULL" : fmt::format("{}", p.double_);
    case zdr_query_cell_blob: return fmt::format("<{} bytes>", p.blob.content_length);
    case zdr_query_cell_int64: return std::to_string(p.int64_);
    case zdr_query_cell_timestamp: return timestamp_text(p.timestamp.tv_sec, p.timestamp.tv_nsec);
    case zdr_query_cell_count: return std::to_string(p.count);
    case zdr_query_cell_string: return std::string(p.string.data, p.string.length);
    default: return fmt::format("<array of {}>", p.words[1]);
    }
}

// Prints the outcome of one statement; false when it failed.
bool run(zdr_handle_t h, const char* statement, bool rows_only)
{
    std::printf("> %s\n", statement);
    zdr_query_result_t* r = nullptr;
    const zdr_error_t code = zdr_query(h, statement, &r);
    bool ok = true;
    if (zdr::is_failure(code)) {
        // The result's message first (the statement's own account), then the
        // handle's last error when it is this failure's, then the code's
        // general text.
        std::string message;
        if (r != nullptr && r->message.length != 0) {
            message.assign(r->message.data, r->message.length);
        } else if (auto [last_code, last_message] = h->last_error(); last_code == code) {
            message = std::move(last_message);
        }
        if (message.empty()) message = zdr::api_error_message(code);
        std::printf("failed: %#x %s\n", static_cast<unsigned>(code), message.c_str());
        ok = false;
    } else if (r != nullptr) {
        std::string line;
        for (std::uint64_t c = 0; c < r->column_count; ++c) {
            if (c != 0) line += " | ";
            line.append(r->column_names[c].data, r->column_names[c].length);
        }
        if (r->column_count != 0 && !rows_only) std::printf("%s\n", line.c_str());
        for (std::uint64_t row = 0; row < r->row_count && !rows_only; ++row) {
            line.clear();
            for (std::uint64_t c = 0; c < r->column_count; ++c) {
                if (c != 0) line += " | ";
                line += cell_text(r->rows[row][c]);
            }
            std::printf("%s\n", line.c_str());
        }
        std::printf("(%llu rows)\n", static_cast<unsigned long long>(r->row_count));
    } else {
        std::printf("ok\n");
    }
    std::fflush(stdout);
    if (r != nullptr) (void)zdr_release(h, r);
    return ok;
}

// Cuts a script into statements at each ';' that lies outside a quoted text
// ('...') or name ("..."); inside either, a backslash keeps the next byte, as
// the parser reads them. A statement of white space alone is no statement.
class statement_splitter {
public:
    // The statement that byte `c` ends, if it ends one.
    std::optional<std::string> feed(char c)
    {
        if (quote_ != 0) {
            if (escaped_) {
                escaped_ = false;
            } else if (c == '\\') {
                escaped_ = true;
            } else if (c == quote_) {
                quote_ = 0;
            }
        } else if (c == ';') {
            return take();
        } else if (c == '\'' || c == '"') {
            quote_ = c;
        }
        text_ += c;
        return std::nullopt;
    }

    // What the input holds after its last ';' (an open quote included: the
    // parser then reports it).
    std::optional<std::string> finish() { return take(); }

private:
    std::optional<std::string> take()
    {
        std::string text = std::move(text_);
        text_.clear();
        const auto first = text.find_first_not_of(" \t\r\n\v\f");
        if (first == std::string::npos) return std::nullopt;
        const auto last = text.find_last_not_of(" \t\r\n\v\f");
        return text.substr(first, last - first + 1);
    }

    std::string text_;
    char quote_ = 0;
    bool escaped_ = false;
};

int usage_error(const char* what)
{
    const std::string_view text{usage_text};
    const std::string_view first_line = text.substr(0, text.find('\n') + 1);
    std::fprintf(stderr, "zdr_query_shell: %s\n%.*sTry --help for more.\n", what, static_cast<int>(first_line.size()),
                 first_line.data());
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    bool keep_going = false;
    bool statements_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg{argv[i]};
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage_text, stdout);
            return 0;
        }
        if (arg == "--keep-going")
            keep_going = true;
        else if (i > 1 && arg.starts_with("--") && arg != "--rows-only")
            return usage_error(fmt::format("unknown option {}", arg).c_str());
        else if (i > 1 && arg != "--rows-only")
            statements_given = true;
    }
    if (argc < 2 || std::string_view{argv[1]}.starts_with("--")) return usage_error("no cluster URI");

    zdr_handle_t h = nullptr;
    if (zdr_open(&h, 0) != zdr_e_ok) {
        std::fprintf(stderr, "zdr_query_shell: cannot open a handle\n");
        return 2;
    }
    if (const zdr_error_t code = zdr_connect(h, argv[1]); zdr::is_failure(code)) {
        const std::string shown = zdr::network::redact_uri_userinfo(argv[1]);
        std::fprintf(stderr, "zdr_query_shell: cannot connect to %s: %#x %s\n", shown.c_str(),
                     static_cast<unsigned>(code), h->last_error().second.c_str());
        (void)zdr_close(h);
        return 2;
    }
    bool ok = true;
    bool rows_only = false;
    for (int i = 2; i < argc && (ok || keep_going); ++i) {
        const std::string_view arg{argv[i]};
        if (arg == "--keep-going") continue;
        if (arg == "--rows-only") {
            rows_only = true;
            continue;
        }
        ok = run(h, argv[i], rows_only) && ok;
        rows_only = false;
    }
    if (!statements_given) {
        statement_splitter splitter;
        for (int c = std::getchar(); c != EOF && (ok || keep_going); c = std::getchar()) {
            if (auto statement = splitter.feed(static_cast<char>(c))) ok = run(h, statement->c_str(), rows_only) && ok;
        }
        if (ok || keep_going) {
            if (auto statement = splitter.finish()) ok = run(h, statement->c_str(), rows_only) && ok;
        }
    }
    std::fflush(stdout);
    (void)zdr_close(h);
    return ok ? 0 : 1;
}
