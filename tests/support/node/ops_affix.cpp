// Listing, counting and removing entries by name affix or type: the node
// double answers for the committed entries it holds. These requests are
// routed by the node's own id (one request per node), so the routing key is
// not checked against a name.
//
//   10   list by affix        byte run affix, u8 affix type (1 prefix,
//                             2 suffix), varint (ignored), varint maximum
//                             count, flag (ignored)
//   18   list by type         u8 entry type, varint (ignored), varint maximum
//                             count, flag (ignored); the aggregation entry
//                             of an aggregated table (named "..ts.<table>
//                             .bkt..."), which this double keeps as a
//                             table, is an internal entry: not listed as one
//   102  list by prefix and   byte run prefix, byte run suffix, u8 (3 or 4:
//        suffix               which to test first; both must match),
//                             varint (ignored), varint maximum count, flag
//   15   count by affix       byte run affix, u8 affix type, varint count
//                             limit, flag, flag (both ignored)
//   183  remove by affix      byte run affix, u8 affix type
//
// A trailing zero byte of an affix is not part of it (names are held
// without one). A maximum count of 0 means no limit.
//
// Answers: listings: content = varint count, then per entry its name (byte
// run, no zero byte) and u8 entry type, in name order, at most the maximum
// count; kernel error 1 when nothing matches. 15: the result's value is the
// number of matching entries, at most the limit. 183: nothing; kernel error
// 1 when nothing was removed; a table among the removed entries goes from
// every node as with request 12. An affix type other than those listed: kernel
// error 6. 183 removes nothing, with kernel error 3, while a transaction
// other than the request's holds a staged change of a matching entry on any
// node of the ring (a push's rows of a table being dropped).
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/node/entry_store.hpp"
#include "tests/support/node/ops_common.hpp"
#include "tests/support/node/table_store.hpp"

namespace zdr::test::node {

namespace {

using kerr = zdr::kernel::error;

bool has_prefix(std::string_view name, std::string_view affix)
{
    return name.size() >= affix.size() && name.compare(0, affix.size(), affix) == 0;
}

bool has_suffix(std::string_view name, std::string_view affix)
{
    return name.size() >= affix.size() && name.compare(name.size() - affix.size(), affix.size(), affix) == 0;
}

// The test of affix type 1 or 2; empty for any other type.
std::function<bool(const entry&)> affix_test(std::string_view affix, std::uint8_t type)
{
    const std::string a{affix};
    if (type == 1) return [a](const entry& e) { return has_prefix(e.name, a); };
    if (type == 2) return [a](const entry& e) { return has_suffix(e.name, a); };
    return {};
}

// The names and types of the committed entries `keep` accepts, in name
// order. Their contents are not copied: a table's buckets hold its rows,
// and a listing or a count of them (every DROP TABLE lists them) would
// otherwise copy and free every stored row.
std::vector<std::pair<std::string, std::uint8_t>> names_of(node_core& node,
                                                           const std::function<bool(const entry&)>& keep)
{
    std::vector<std::pair<std::string, std::uint8_t>> out;
    (void)node.state<entry_store>().select([&](const entry& e) {
        if (keep(e)) out.emplace_back(e.name, e.type);
        return false;
    });
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

void answer_list(operation_call& call, const std::function<bool(const entry&)>& keep, std::uint64_t maximum)
{
    std::vector<std::pair<std::string, std::uint8_t>> found = names_of(call.node, keep);
    if (found.empty()) return fail(call, kerr::entry_not_found);
    if (maximum != 0 && found.size() > maximum) found.resize(static_cast<std::size_t>(maximum));
    body_writer w;
    w.varint(found.size());
    for (const auto& [name, type] : found) w.byte_run(std::string_view{name}).u8(type);
    answer_content(call, std::move(w.bytes));
}

const operation_registrar list_by_affix{10, [](operation_call& call) {
                                            body_reader r{call.body};
                                            const std::string_view affix = r.name();
                                            const std::uint8_t type = r.u8();
                                            (void)r.varint();
                                            const std::uint64_t maximum = r.varint();
                                            (void)r.flag();
                                            if (!read_whole(call, r)) return;
                                            const auto keep = affix_test(affix, type);
                                            if (!keep) return fail(call, kerr::unexpected_value);
                                            answer_list(call, keep, maximum);
                                        }};

const operation_registrar list_by_type{18, [](operation_call& call) {
                                           body_reader r{call.body};
                                           const std::uint8_t type = r.u8();
                                           (void)r.varint();
                                           const std::uint64_t maximum = r.varint();
                                           (void)r.flag();
                                           if (!read_whole(call, r)) return;
                                           answer_list(
                                               call,
                                               [type](const entry& e) {
                                                   return e.type == type &&
                                                          !(type == entry_type::table && e.name.starts_with(".."));
                                               },
                                               maximum);
                                       }};

const operation_registrar list_by_prefix_and_suffix{
    102, [](operation_call& call) {
        body_reader r{call.body};
        const std::string prefix{r.name()};
        const std::string suffix{r.name()};
        const std::uint8_t type = r.u8();
        (void)r.varint();
        const std::uint64_t maximum = r.varint();
        (void)r.flag();
        if (!read_whole(call, r)) return;
        if (type != 3 && type != 4) return fail(call, kerr::unexpected_value);
        answer_list(
            call, [&](const entry& e) { return has_prefix(e.name, prefix) && has_suffix(e.name, suffix); }, maximum);
    }};

const operation_registrar count_by_affix{15, [](operation_call& call) {
                                             body_reader r{call.body};
                                             const std::string_view affix = r.name();
                                             const std::uint8_t type = r.u8();
                                             const std::uint64_t limit = r.varint();
                                             (void)r.flag();
                                             (void)r.flag();
                                             if (!read_whole(call, r)) return;
                                             const auto keep = affix_test(affix, type);
                                             if (!keep) return fail(call, kerr::unexpected_value);
                                             const std::uint64_t n = names_of(call.node, keep).size();
                                             call.reply.result.value = static_cast<std::int64_t>(std::min(n, limit));
                                         }};

const operation_registrar remove_by_affix{183, [](operation_call& call) {
                                              body_reader r{call.body};
                                              const std::string_view affix = r.name();
                                              const std::uint8_t type = r.u8();
                                              if (!read_whole(call, r)) return;
                                              const auto keep = affix_test(affix, type);
                                              if (!keep) return fail(call, kerr::unexpected_value);
                                              // Every node asks the whole ring, so that either every
                                              // node removes its entries or none does.
                                              if (staged_on_ring(call.node, transaction_of(call), keep))
                                                  return fail(call, kerr::conflict);
                                              const std::vector<entry> removed =
                                                  call.node.state<entry_store>().remove_if(keep);
                                              if (removed.empty()) return fail(call, kerr::entry_not_found);
                                              // Tables among them (an aggregated table's internal entry)
                                              // take their rows on every node.
                                              for (const entry& e : removed)
                                                  if (e.type == entry_type::table) forget_table(call.node, e.name);
                                          }};

} // namespace

} // namespace zdr::test::node
