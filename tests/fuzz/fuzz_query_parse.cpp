// Fuzz target of the query parse step: any bytes as the text of one query.
//
// Besides "no crash, no hang": a parse either succeeds or fails as a query
// error (malformed 1, invalid 5, out of memory 12) with a report, and a
// syntax-error report ends with its caret line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zdr/query/ast/parsed_statement.hpp"
#include "zdr/query/grammar/parse_query.hpp"
#include "zdr/util/error_categories.hpp"

namespace {

void check(bool condition)
{
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* first = reinterpret_cast<const char*>(data);
    zdr::query::ast::parsed_statement statement;
    std::string message;
    const auto code = zdr::query::grammar::parse_query(first, first + size, statement, message);
    if (!code.failed()) return 0;
    if (code.value() == 12 && code.category() != zdr::query::query_category()) return 0; // out of memory
    check(code.category() == zdr::query::query_category());
    check(code.value() == 1 || code.value() == 5);
    check(!message.empty());
    if (std::string_view(message).starts_with("At line ")) {
        const auto caret_line = message.rfind('\n');
        check(caret_line != std::string::npos && message.back() == '^');
        check(message.find_first_not_of(' ', caret_line + 1) == message.size() - 1);
    }
    return 0;
}
