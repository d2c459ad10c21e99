// Tags, tag links and access rights of the node double.
//
//   150  create tag          name, u8 entry type (5)
//   91   create tag link     name ("..tag.'{tag}'.'{entry}'.tag")
//   17   read access rights  name
//   101  inherited rights    name; varint n removed, n x (varint uid,
//                            varint privileges, varint inherited); varint m
//                            added, m x the same
//
// A tag is an entry of type 5, a tag link an entry of type 7 (removed with
// operation 12, listed with the affix operations). Names must hash to the
// routing key; changes with a transaction uuid are staged. Every name is
// sent with its terminating zero byte; one without it is refused.
//
// Answers: 150: kernel error 2 when the tag exists, 12 when the name holds
// an entry of another type. 91: kernel error 19 when the link exists.
// 17: content = varint count, then per user varint uid, varint privileges,
// varint inherited privileges (ascending uid); kernel error 1 for a missing
// entry. 101: nothing; the rights of each added record are ORed into the
// user's inherited privileges, those of each removed record cleared from
// them; kernel error 1 for a missing entry.
#include "tests/support/node/entry_store.hpp"
#include "tests/support/node/ops_common.hpp"

namespace zdr::test::node {

namespace {

using kerr = zdr::kernel::error;

void create(operation_call& call, std::string_view name, std::uint8_t type, kerr exists)
{
    if (!routed_by_name(call, name)) return;
    const error_code ec = call.node.state<entry_store>().modify(
        call.request.id, transaction_of(call), [&](std::optional<entry>& e) -> error_code {
            if (e) return e->type == type ? exists : kerr::incompatible_type;
            e.emplace();
            e->name = std::string(name);
            e->type = type;
            return {};
        });
    if (ec) fail(call, ec);
}

const operation_registrar create_tag{150, [](operation_call& call) {
                                         body_reader r{call.body};
                                         const std::string_view name = r.name_with_zero();
                                         const std::uint8_t type = r.u8();
                                         if (!read_whole(call, r)) return;
                                         if (type != entry_type::tag) return fail(call, kerr::incompatible_type);
                                         create(call, name, entry_type::tag, kerr::entry_already_exists);
                                     }};

const operation_registrar create_tag_link{91, [](operation_call& call) {
                                              body_reader r{call.body};
                                              const std::string_view name = r.name_with_zero();
                                              if (!read_whole(call, r)) return;
                                              create(call, name, entry_type::tag_link, kerr::tag_already_set);
                                          }};

const operation_registrar read_access{17, [](operation_call& call) {
                                          body_reader r{call.body};
                                          const std::string_view name = r.name_with_zero();
                                          if (!read_whole(call, r) || !routed_by_name(call, name)) return;
                                          const std::optional<entry> e = call.node.state<entry_store>().find(
                                              call.request.id, transaction_of(call));
                                          if (!e) return fail(call, kerr::entry_not_found);
                                          body_writer w;
                                          w.varint(e->access.size());
                                          for (const auto& [uid, rights] : e->access)
                                              w.varint(uid).varint(rights.privileges).varint(rights.inherited);
                                          answer_content(call, std::move(w.bytes));
                                      }};

struct access_record {
    std::uint32_t uid = 0;
    std::uint64_t privileges = 0;
    std::uint64_t inherited = 0;
};

std::vector<access_record> read_records(body_reader& r)
{
    std::vector<access_record> out;
    const std::uint64_t n = r.varint();
    // Each record takes at least three bytes.
    if (n > r.left() / 3) {
        r.take(r.left() + 1);
        return out;
    }
    for (std::uint64_t i = 0; i < n && r.ok(); ++i) {
        access_record a;
        const std::uint64_t uid = r.varint();
        if (uid > 0xFFFFFFFFu) r.take(r.left() + 1);
        a.uid = static_cast<std::uint32_t>(uid);
        a.privileges = r.varint();
        a.inherited = r.varint();
        out.push_back(a);
    }
    return out;
}

const operation_registrar update_inherited{101, [](operation_call& call) {
                                               body_reader r{call.body};
                                               const std::string_view name = r.name_with_zero();
                                               const std::vector<access_record> removed = read_records(r);
                                               const std::vector<access_record> added = read_records(r);
                                               if (!read_whole(call, r) || !routed_by_name(call, name)) return;
                                               const error_code ec = call.node.state<entry_store>().modify(
                                                   call.request.id, transaction_of(call),
                                                   [&](std::optional<entry>& e) -> error_code {
                                                       if (!e) return kerr::entry_not_found;
                                                       for (const access_record& a : removed) {
                                                           const auto found = e->access.find(a.uid);
                                                           if (found == e->access.end()) continue;
                                                           found->second.inherited &= ~(a.privileges | a.inherited);
                                                           if (found->second == access_rights{}) e->access.erase(found);
                                                       }
                                                       for (const access_record& a : added)
                                                           e->access[a.uid].inherited |= a.privileges | a.inherited;
                                                       return {};
                                                   });
                                               if (ec) fail(call, ec);
                                           }};

} // namespace

} // namespace zdr::test::node
