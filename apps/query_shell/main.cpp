// zdr_query_shell: runs statements through zdr_query and prints each result.
//
//   zdr_query_shell URI [--rows-only] STATEMENT [[--rows-only] STATEMENT]...
//
// For every statement: a line "> STATEMENT", then the result table (the
// column names, then one line per row, values separated by " | "; NULL for
// a null value; timestamps in UTC) and "(N rows)", or the failure's code and
// message. After --rows-only only the "(N rows)" line of the next
// statement's result is printed. A SELECT that the library refuses as not yet available prints
// "SELECT not supported yet" and does not count as a failure. The exit
// status is 1 when a statement failed otherwise, 2 on a usage or connection
// error.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "zdr/client/handle.hpp"
#include "zdr/network/endpoint.hpp"
#include "zdr/zdr_api.h"

namespace {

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

bool is_failure(zdr_error_t code) { return (static_cast<std::uint32_t>(code) & 0x0f000000u) != 0; }

bool is_select(std::string_view statement)
{
    const auto first = statement.find_first_not_of(" \t\r\n(");
    if (first == std::string_view::npos || statement.size() - first < 6) return false;
    std::string word(statement.substr(first, 6));
    for (char& c : word) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return word == "SELECT";
}

// Prints the outcome of one statement; false when it failed.
bool run(zdr_handle_t h, const char* statement, bool rows_only)
{
    std::printf("> %s\n", statement);
    zdr_query_result_t* r = nullptr;
    const zdr_error_t code = zdr_query(h, statement, &r);
    bool ok = true;
    if (code == zdr_e_not_implemented && is_select(statement)) {
        std::printf("SELECT not supported yet\n");
    } else if (is_failure(code)) {
        const std::string message = r != nullptr && r->message.length != 0
                                        ? std::string(r->message.data, r->message.length)
                                        : h->last_error().second;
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
    if (r != nullptr) (void)zdr_release(h, r);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: zdr_query_shell URI [--rows-only] STATEMENT...\n");
        return 2;
    }
    zdr_handle_t h = nullptr;
    if (zdr_open(&h, 0) != zdr_e_ok) {
        std::fprintf(stderr, "zdr_query_shell: cannot open a handle\n");
        return 2;
    }
    if (const zdr_error_t code = zdr_connect(h, argv[1]); is_failure(code)) {
        const std::string shown = zdr::network::redact_uri_userinfo(argv[1]);
        std::fprintf(stderr, "zdr_query_shell: cannot connect to %s: %#x %s\n", shown.c_str(),
                     static_cast<unsigned>(code), h->last_error().second.c_str());
        (void)zdr_close(h);
        return 2;
    }
    bool ok = true;
    bool rows_only = false;
    for (int i = 2; i < argc; ++i) {
        if (std::string_view{argv[i]} == "--rows-only") {
            rows_only = true;
            continue;
        }
        ok = run(h, argv[i], rows_only) && ok;
        rows_only = false;
    }
    std::fflush(stdout);
    (void)zdr_close(h);
    return ok ? 0 : 1;
}
