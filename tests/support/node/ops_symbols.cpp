// Symbol tables in the node double: two operations only tests send, straight
// to a node's core, to change a symbol table behind its clients' backs.
//
//   0xEC51  drop symbol table    body: table name (byte run)
//           Removes, on this node, every committed entry of the symbol
//           table: its index and version entries, its symbol entries and its
//           code entries. Any routing key. Answers the number removed in the
//           result's value. Sent to every node, it drops the table from the
//           cluster, as if it had been deleted and could be made anew: its
//           next version differs and its codes start from 0 again.
//   0xEC52  set version          body: table name (byte run), value (8 bytes LE)
//           Writes the table's version entry (created when absent) on this
//           node, which must own it (kernel error 6 otherwise).
//
// Entry names of a symbol table T, as the client builds them:
//   "$zdr.symbols.index." T, "$zdr.symbols.version." T,
//   "$zdr.symbols.sym." E "." symbol  (E: T with '\' before each '.' and '\'),
//   "$zdr.symbols.code." T "." code   (the code's signed decimal text).
#include <string>
#include <string_view>

#include "tests/support/node/entry_store.hpp"
#include "tests/support/node/ops_common.hpp"

namespace zdr::test::node {

inline constexpr std::uint16_t drop_symbol_table_operation = 0xEC51;
inline constexpr std::uint16_t set_symbol_version_operation = 0xEC52;

namespace {

std::string escaped(std::string_view t)
{
    std::string out;
    for (const char c : t) {
        if (c == '.' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

bool is_code_text(std::string_view s)
{
    if (!s.empty() && s.front() == '-') s.remove_prefix(1);
    if (s.empty()) return false;
    for (const char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool belongs_to(std::string_view name, std::string_view table)
{
    const std::string index = "$zdr.symbols.index." + std::string{table};
    const std::string version = "$zdr.symbols.version." + std::string{table};
    const std::string symbols = "$zdr.symbols.sym." + escaped(table) + ".";
    const std::string codes = "$zdr.symbols.code." + std::string{table} + ".";
    if (name == index || name == version) return true;
    if (name.starts_with(symbols)) return true;
    return name.starts_with(codes) && is_code_text(name.substr(codes.size()));
}

const operation_registrar drop_symbol_table{drop_symbol_table_operation, [](operation_call& call) {
                                                body_reader r{call.body};
                                                const std::string table{r.name()};
                                                if (!read_whole(call, r)) return;
                                                const auto removed = call.node.state<entry_store>().remove_if(
                                                    [&](const entry& e) { return belongs_to(e.name, table); });
                                                call.reply.result.value = static_cast<std::int64_t>(removed.size());
                                            }};

const operation_registrar set_symbol_version{set_symbol_version_operation, [](operation_call& call) {
                                                 body_reader r{call.body};
                                                 const std::string table{r.name()};
                                                 const auto value = static_cast<std::int64_t>(r.u64());
                                                 if (!read_whole(call, r)) return;
                                                 const std::string name = "$zdr.symbols.version." + table;
                                                 if (!routed_by_name(call, name)) return;
                                                 entry e;
                                                 if (auto found = call.node.state<entry_store>().find(name)) e = *found;
                                                 e.name = name;
                                                 e.type = entry_type::integer;
                                                 e.number = value;
                                                 call.node.state<entry_store>().put(std::move(e));
                                             }};

} // namespace

} // namespace zdr::test::node
