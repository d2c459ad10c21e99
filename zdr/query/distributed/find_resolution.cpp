/*
 * Answers a FIND request by listing candidates for one cheap criterion and testing the others on
 * the client. The criteria are first sorted into a resolver, the state that the later steps share;
 * counts asked of the cluster then estimate how many names the tags, the prefix and the suffix
 * match. The smallest estimate decides what is listed, and what the listing has already answered
 * is removed from the resolver before the filter runs. The order of the steps matters: the tag
 * estimate also reorders the accepted tags, and the listing takes the first of them.
 */
#include "zdr/query/distributed/find_resolution.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "zdr/client/cluster_state.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/metadata/entries_metadata.hpp"
#include "zdr/client/requests/entry_list.hpp"
#include "zdr/client/requests/tag_links.hpp"
#include "zdr/client/routing/node_batches.hpp"
#include "zdr/client/routing/reply_loop.hpp"
#include "zdr/client/tables/affix_operations.hpp"
#include "zdr/log/log.hpp"
#include "zdr/query/distributed/tag_link_requests.hpp"
#include "zdr/serialization/entry_metadata.hpp"

namespace zdr::query {

namespace find_resolution_detail {

using log::level;
using log::detail::log_message;

// Stands for a criterion that the request does not name. As the largest value it loses every
// comparison for the smallest estimate, and as it is not zero it does not end the FIND early.
constexpr std::uint64_t no_estimate = std::numeric_limits<std::uint64_t>::max();

// A tag that is not one literal text: its name is spelled anew for each table, so it cannot be
// looked up before the tables are gone through. accept is false for a negated tag.
struct qualified_tag {
    std::vector<find_request::tag_part> parts;
    bool accept = true;
};

// The working state of one execute_find call. The pointers are borrowed from the caller and have
// to stay valid for that call.
struct resolver {
    client::handle* handle = nullptr;
    const chord::ring_vector* ring = nullptr;
    std::vector<std::string>* messages = nullptr;
    // The most names the FIND may have to list; a smallest estimate above it refuses the request.
    std::uint64_t max_cardinality = 0;
    std::vector<std::string> accepted_tags;
    // Set while the affix still has to be tested; cleared once a listing has applied it.
    std::optional<std::string> prefix;
    std::optional<std::string> suffix;
    std::vector<std::string> refused_tags;
    // Empty means that entries of every type are accepted.
    std::set<std::uint8_t> accepted_types;
    std::vector<qualified_tag> qualified_tags;
    bool recursive = false;
    // Tags whose nested tags have been followed already. It keeps recursion finite when tags are
    // tagged with each other.
    std::set<std::string> visited_tags;
};

// Records the text for the caller and hands the code back, so that a check can refuse in one
// return statement.
zdr_error_t refuse(resolver& r, zdr_error_t code, std::string text)
{
    r.messages->push_back(std::move(text));
    return code;
}

void sort_unique(std::vector<std::string>& v)
{
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

// A tag name no link can carry: refused before anything is asked.
zdr_error_t check_tag_text(resolver& r, std::string_view text)
{
    if (text.empty()) return refuse(r, zdr_e_invalid_query, "FIND request with an empty tag name.");
    if (text.find('\0') != std::string_view::npos)
        return refuse(r, zdr_e_invalid_query, "FIND request with a zero byte in a tag name.");
    return zdr_e_ok;
}

// Sorts the criteria by the way they are answered: literal tags, affixes and types each to their
// own place, other tags to qualified_tags. It asks nothing of the cluster, so a malformed request
// fails without any traffic.
zdr_error_t prepare(resolver& r, const find_request& request)
{
    // Leaves a recursive request with a single criterion. Only tagged_with reads the flag, so it
    // has an effect when that criterion is a literal tag.
    if (request.recursive && request.criteria.size() > 1)
        return refuse(r, zdr_e_not_implemented, "Recursive FIND request does not support conjunctions.");
    std::vector<std::string> prefixes;
    std::vector<std::string> suffixes;
    for (const find_request::criterion& c : request.criteria) {
        // The get_if tests below would all give null for a valueless criterion, and it would be
        // dropped without a word.
        if (c.valueless_by_exception()) throw std::bad_variant_access{};
        const std::vector<find_request::tag_part>* parts = nullptr;
        bool accept = true;
        if (const auto* t = std::get_if<find_request::tag>(&c)) parts = &t->parts;
        if (const auto* n = std::get_if<find_request::negation<find_request::tag>>(&c)) {
            parts = &n->negated.parts;
            accept = false;
        }
        if (parts != nullptr) {
            // One part that is a string makes a literal tag. Several parts are qualified even when
            // all of them are texts.
            if (parts->size() == 1 && parts->front().index() == 0) {
                const std::string& text = std::get<std::string>(parts->front());
                if (const zdr_error_t e = check_tag_text(r, text); e != zdr_e_ok) return e;
                (accept ? r.accepted_tags : r.refused_tags).push_back(text);
            } else {
                // An empty part is let through, since the whole name is known only once the table
                // is put in. A text that reaches check_tag_text from here holds a zero byte, so it
                // is refused for that and not as empty.
                for (const find_request::tag_part& p : *parts)
                    if (const auto* text = std::get_if<std::string>(&p))
                        if (text->find('\0') != std::string::npos) return check_tag_text(r, *text);
                r.qualified_tags.push_back({*parts, accept});
            }
            continue;
        }
        if (const auto* t = std::get_if<find_request::entry_type>(&c))
            r.accepted_types.insert(static_cast<std::uint8_t>(t->type));
        if (const auto* p = std::get_if<find_request::prefix>(&c)) prefixes.push_back(p->text);
        if (const auto* s = std::get_if<find_request::suffix>(&c)) suffixes.push_back(s->text);
    }
    if (prefixes.size() == 1) r.prefix = prefixes.front();
    if (suffixes.size() == 1) r.suffix = suffixes.front();
    // The affixes are counted as written, so the same prefix given twice is refused too.
    if (prefixes.size() > 1 || suffixes.size() > 1)
        return refuse(r, zdr_e_not_implemented, "FIND request does not support multiple prefixes or suffixes.");
    // Types, negated tags and qualified tags only narrow a list of candidates; none of them can
    // produce one, so a FIND made of these alone has nothing to start from.
    if (r.accepted_tags.empty() && !r.prefix && !r.suffix)
        return refuse(r, zdr_e_invalid_query,
                      "FIND requests must contain at least one of: literal tag, prefix, suffix.");
    // A tag named twice is counted and tested once.
    sort_unique(r.accepted_tags);
    sort_unique(r.refused_tags);
    r.recursive = request.recursive;
    return zdr_e_ok;
}

// Counts by prefix (1) or suffix (2), summed over the nodes.
std::expected<std::vector<std::uint64_t>, zdr_error_t>
count(resolver& r, std::uint8_t kind, std::span<const std::string> texts, std::uint64_t limit, bool approximate)
{
    return client::affix_count(*r.handle, kind, texts, limit, approximate, false);
}

// The limit of the estimates: one above the maximum cardinality, so that a
// count beyond it can show.
std::uint64_t estimate_limit(const resolver& r) noexcept
{
    // With a maximum of 100 the counts run to 101, so 101 shows as too many while 100 still
    // passes. The largest value is kept as it is, because adding one would wrap it to 0.
    return r.max_cardinality == no_estimate ? no_estimate : r.max_cardinality + 1;
}

// Approximate count, and an exact test of 0 against 1 when it says 0.
std::expected<std::uint64_t, zdr_error_t> affix_estimate(resolver& r, std::uint8_t kind, const std::string& text)
{
    const std::string texts[] = {text};
    auto approx = count(r, kind, texts, estimate_limit(r), true);
    if (!approx) return std::unexpected{approx.error()};
    if (approx->front() != 0) return approx->front();
    // A zero ends the whole FIND with an empty result, so an approximate zero is checked by an
    // exact count. A limit of 1 is enough to tell none from some.
    auto exact = count(r, kind, texts, 1, false);
    if (!exact) return std::unexpected{exact.error()};
    return exact->front() == 0 ? 0 : 1;
}

// The estimate of the request's affix of `kind`, logged as "matched {}
// {what}"; no estimate when the request names none.
std::expected<std::uint64_t, zdr_error_t> affix_estimate(resolver& r, std::uint8_t kind,
                                                         const std::optional<std::string>& affix, std::string_view what)
{
    if (!affix) return no_estimate;
    auto e = affix_estimate(r, kind, *affix);
    if (!e) return std::unexpected{e.error()};
    log_message(level::debug, "matched {} {}", *e, what);
    return *e;
}

// Estimates the tags by the rarest of them: an entry has to carry all accepted tags, so the
// smallest count bounds the result. As a side effect accepted_tags is left ordered by count,
// rarest first, and execute_find relies on that when it takes the front.
std::expected<std::uint64_t, zdr_error_t> tag_estimate(resolver& r)
{
    if (r.accepted_tags.empty()) return no_estimate;
    std::vector<std::string> prefixes;
    prefixes.reserve(r.accepted_tags.size());
    for (const std::string& t : r.accepted_tags) prefixes.push_back(client::naming::tag_prefix(t));
    auto counts = count(r, client::affix_prefix, prefixes, estimate_limit(r), true);
    if (!counts) {
        // No link at all under these tags is an answer, not a failure.
        if (counts.error() == zdr_e_alias_not_found) return 0;
        log_message(level::error, "ordering tags by approximate count failed, got error {}",
                    zdr::api_error_message(counts.error()));
        return std::unexpected{counts.error()};
    }
    std::vector<std::pair<std::uint64_t, std::string>> ordered;
    ordered.reserve(r.accepted_tags.size());
    // The prefixes were built in the order of accepted_tags, so count i belongs to tag i.
    for (std::size_t i = 0; i < r.accepted_tags.size(); ++i) ordered.emplace_back((*counts)[i], r.accepted_tags[i]);
    // Tags with equal counts keep their alphabetical order, so equal counts always choose the same
    // driving tag.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < ordered.size(); ++i) r.accepted_tags[i] = std::move(ordered[i].second);
    std::uint64_t estimate = ordered.front().first;
    // Only the first tag gets the exact test. With approximate counts of 0, 0 and 7 the second
    // zero stays unchecked; if that tag has no entries after all, the filter drops every candidate
    // later.
    if (estimate == 0) {
        const std::string first[] = {client::naming::tag_prefix(r.accepted_tags.front())};
        auto exact = count(r, client::affix_prefix, first, 1, false);
        if (!exact) {
            if (exact.error() != zdr_e_alias_not_found) return std::unexpected{exact.error()};
            estimate = 0;
        } else {
            estimate = exact->front() == 0 ? 0 : 1;
        }
    }
    log_message(level::debug, "matched {} tags", estimate);
    return estimate;
}

// Codes that mean nothing matches. The callers turn them into an empty list, so they have to test
// for them ahead of is_failure.
bool no_candidates_code(zdr_error_t code) noexcept
{
    return code == zdr_e_alias_not_found || code == zdr_e_incompatible_type;
}

// Cuts the terminator off each name, since a trailing zero byte would make the suffix test and the
// lookup by name in filter miss. The result is sorted.
std::vector<found_entry> to_found(const client::entry_list& list)
{
    std::vector<found_entry> out;
    out.reserve(list.size());
    for (const client::entry_record& rec : list.records())
        out.push_back({std::string{client::without_terminator(rec.name_view())}, static_cast<std::uint8_t>(rec.type)});
    std::sort(out.begin(), out.end());
    return out;
}

std::expected<std::vector<found_entry>, zdr_error_t> list_affix(resolver& r, std::uint8_t kind, const std::string& text)
{
    client::entry_list list;
    const client::ring_snapshot snapshot = read_ring(*r.handle, r.ring);
    if (snapshot.status != zdr_e_ok) return std::unexpected{snapshot.status};
    // The maximum is passed to each listing by itself, so the entries gathered over several nested
    // tags can add up to more.
    const zdr_error_t code =
        client::list_by_affix_on_ring(*r.handle, snapshot.ring, kind, text, r.max_cardinality, list);
    if (no_candidates_code(code)) return std::vector<found_entry>{};
    if (is_failure(code)) return std::unexpected{code};
    return to_found(list);
}

// Both affixes have to be set, as they are dereferenced without a test.
std::expected<std::vector<found_entry>, zdr_error_t> list_both(resolver& r, std::uint8_t kind)
{
    client::entry_list list;
    // The listing takes a signed limit. The largest unsigned maximum would turn into -1 in the
    // cast, so it is cut to the largest int64 first; the result is also kept at 1 or more.
    const auto limit = static_cast<std::int64_t>(std::min<std::uint64_t>(
        r.max_cardinality, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    const zdr_error_t code = client::list_by_prefix_and_suffix(*r.handle, kind, *r.prefix, *r.suffix,
                                                               std::max<std::int64_t>(limit, 1), list, false);
    if (no_candidates_code(code)) return std::vector<found_entry>{};
    if (is_failure(code)) return std::unexpected{code};
    return to_found(list);
}

// The kinds of named entries: one metadata request per name, one batch per
// node; the reply's client id names the entry. A missing entry is left out.
struct kind_state {
    client::node_trace* trace = nullptr;
    // Borrowed from entry_kinds. A position in this list is the client id of the request for that
    // name.
    const std::vector<std::string>* names = nullptr;
    // Guards found, the one member that replies change.
    std::mutex lock;
    std::vector<found_entry> found;
};

// The steps by which a reply becomes a found entry. A reply is decoded into a value of its own,
// and only merge touches the shared state, so the mutex named by lock is needed for that short
// step alone.
struct kind_steps {
    using state_type = kind_state;
    using target_type = client::state_slot<kind_state>;
    struct decoded {
        std::uint8_t type = 255;
    };
    static std::optional<client::reply_error> failed(state_type&, const chord::chord_carrier_reply& reply)
    {
        return client::pass_over_missing_entries(reply);
    }
    static std::expected<target_type, client::reply_error> target(state_type& s,
                                                                  const chord::chord_carrier_reply& reply)
    {
        // The index comes out of the reply and later selects a name in merge, so it is checked
        // against the list before it becomes a slot.
        const auto found = reply.index < s.names->size() ? std::optional<std::size_t>{reply.index} : std::nullopt;
        if (!found) {
            client::reply_loop_detail::log_unknown_client_id("getting metadata", reply.index, s.names->size());
            return std::unexpected{client::unknown_client_id()};
        }
        return target_type{&s, *found};
    }
    static client::reply_error read(const target_type&, serialization::input_span& in, decoded& d)
    {
        kernel::entry_metadata m;
        if (client::reply_error ec = serialization::read_entry_metadata(in, m)) return ec;
        d.type = m.entry_type;
        return {};
    }
    static std::mutex& lock(const target_type& t) { return t.state->lock; }
    static void merge(const target_type& t, decoded& d)
    {
        t.state->found.push_back({(*t.state->names)[t.slot], d.type});
    }
};

// Asks for the type of each name in one round. The result can be shorter than the list of names,
// since missing entries are passed over.
std::expected<std::vector<found_entry>, zdr_error_t> entry_kinds(resolver& r, const std::vector<std::string>& names)
{
    // Without names there is no request to send, so no round is begun.
    if (names.empty()) return std::vector<found_entry>{};
    std::shared_ptr<client::routing::grouping_record> record;
    if (const zdr_error_t e = begin_round(*r.handle, r.ring, record); e != zdr_e_ok) return std::unexpected{e};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        // The encoded name includes its terminating zero byte, hence the size plus one.
        client::client_request encoded = client::encode_metadata_request({name.c_str(), name.size() + 1});
        if (encoded.error.failed()) return std::unexpected{to_api_error(encoded.error, zdr_e_origin_system_local)};
        // The position i goes along as the client id. The carrier request is made before the
        // buffer is moved into the record; the other way round it would be built from an emptied
        // buffer.
        chord::chord_carrier_request request =
            client::routing::make_carrier_request(zdr::id_of_name(name), i, record->context, 0, encoded);
        record->payloads.push_back(std::move(encoded.buffer));
        if (client::reply_error ec = client::routing::group_by_entry(*record, name, std::move(request)); ec.failed())
            return std::unexpected{to_api_error(ec, zdr_e_origin_system_local)};
    }
    kind_state state;
    state.trace = &r.handle->trace();
    state.names = &names;
    const client::reply_error ec =
        client::run_node_request_batch<client::reply_policy<kind_steps>>(*r.handle, record, state);
    if (const zdr_error_t code = client::batch_result(*r.handle, ec); is_failure(code)) {
        log_message(level::error, "cannot get metadata: {}", zdr::api_error_message(code));
        return std::unexpected{code};
    }
    // Replies are merged in the order of their arrival, so sorting is what makes the result
    // repeatable.
    std::sort(state.found.begin(), state.found.end());
    return std::move(state.found);
}

// Lists the links stored under the tag, takes the entry names out of them and asks for the
// entries' types. For a recursive request it then does the same for each candidate that is itself
// a tag and merges what it finds, so an entry under a nested tag counts as tagged with the outer
// one.
std::expected<std::vector<found_entry>, zdr_error_t> tagged_with(resolver& r, const std::string& tag)
{
    auto links = list_affix(r, client::affix_prefix, client::naming::tag_prefix(tag));
    if (!links) {
        log_message(level::error, "cannot get aliases tagged with {}: {}", tag, zdr::api_error_message(links.error()));
        return std::unexpected{links.error()};
    }
    std::vector<std::string> names;
    names.reserve(links->size());
    for (const found_entry& link : *links) {
        std::string t;
        std::string e;
        // A longer tag whose name begins like this one's is another tag.
        if (client::naming::parse_tag_link_tag(link.name, t) && client::naming::parse_tag_link_entry(link.name, e) &&
            t == tag)
            names.push_back(std::move(e));
    }
    // A link gives only the entry's name; the type filter and the search for nested tags need its
    // type as well.
    auto candidates = entry_kinds(r, names);
    if (!candidates || !r.recursive) return candidates;

    // A tag collected as nested can have been followed meanwhile through one of its siblings. Its
    // direct entries are still returned then, but it is not descended into again. If A and B tag
    // each other, the walk from A reaches B, finds A already visited and stops.
    if (!r.visited_tags.insert(tag).second) return candidates;
    std::vector<std::string> nested;
    for (const found_entry& e : *candidates)
        if (e.type == entry_kind_tag && !r.visited_tags.contains(e.name)) nested.push_back(e.name);
    sort_unique(nested);
    for (const std::string& t : nested) {
        auto more = tagged_with(r, t);
        if (!more) {
            log_message(level::error, "cannot recurse on tag {}: {}", tag, zdr::api_error_message(more.error()));
            return std::unexpected{more.error()};
        }
        merge_found_entries(*candidates, *more);
    }
    return candidates;
}

// Builds the tag name that a qualified tag means for one table. Any column reference becomes the
// table's name, whichever column it names: "x.", a column and ".y" give "x.t.y" for table "t".
std::string spell(const std::vector<find_request::tag_part>& parts, const std::string& table)
{
    std::string out;
    for (const find_request::tag_part& p : parts) {
        if (const auto* text = std::get_if<std::string>(&p))
            out += *text;
        else
            out += table;
    }
    return out;
}

// Applies the criteria that the listing did not answer. The tests on type and name come first
// because they need no traffic, and they shorten the list of candidates whose tag links are then
// asked for. The candidates are used up: their names are moved into the result.
zdr_error_t filter(resolver& r, std::vector<found_entry>& candidates, std::span<const std::string> tables,
                   find_result& out)
{
    if (!candidates.empty() && !r.accepted_types.empty()) {
        const std::size_t before = candidates.size();
        std::erase_if(candidates, [&](const found_entry& e) { return !r.accepted_types.contains(e.type); });
        log_message(level::debug, "filter by the {} accepted type(s) reduced from {} to {}", r.accepted_types.size(),
                    before, candidates.size());
    }
    // Still set only when the listing was driven by something else.
    if (!candidates.empty() && r.prefix)
        std::erase_if(candidates, [&](const found_entry& e) { return !e.name.starts_with(*r.prefix); });
    if (!candidates.empty() && r.suffix)
        std::erase_if(candidates, [&](const found_entry& e) { return !e.name.ends_with(*r.suffix); });

    // Without tag criteria the links are not asked for, and out.groups stays empty.
    if (r.accepted_tags.empty() && r.refused_tags.empty() && r.qualified_tags.empty()) {
        out.entries = std::move(candidates);
        return zdr_e_ok;
    }
    auto links = get_tag_links(*r.handle, r.ring, candidates, *r.messages);
    if (!links) {
        log_message(level::error, "cannot get tag links: {}", zdr::api_error_message(links.error()));
        return links.error();
    }
    const std::size_t before = candidates.size();
    std::vector<found_entry> kept;
    kept.reserve(candidates.size());
    for (found_entry& e : candidates) {
        const auto found = links->find(e.name);
        std::vector<std::string> tags;
        // An entry without links has no tags: it fails every accepted tag and passes every refused
        // one.
        if (found != links->end()) tags = found->second;
        // The binary search in has needs the tags in order.
        sort_unique(tags);
        const auto has = [&tags](const std::string& t) { return std::binary_search(tags.begin(), tags.end(), t); };
        const bool all = std::all_of(r.accepted_tags.begin(), r.accepted_tags.end(), has);
        const bool none = std::none_of(r.refused_tags.begin(), r.refused_tags.end(), has);
        if (!all || !none) continue;
        // An entry joins a table's group when every qualified tag, spelled for that table, is
        // present or absent as asked. Without qualified tags the test holds for every table, so
        // the entry joins all groups.
        for (const std::string& table : tables) {
            const bool matches =
                std::all_of(r.qualified_tags.begin(), r.qualified_tags.end(),
                            [&](const qualified_tag& q) { return has(spell(q.parts, table)) == q.accept; });
            if (matches) out.groups[table].push_back(e);
        }
        // An entry that fits no table's group is still kept in the overall list. The move has to
        // come after the loop, which copies the entry into the groups.
        kept.push_back(std::move(e));
    }
    log_message(level::debug,
                "filtering by {} accepted tag(s), {} refused tag(s), and {} qualified tag(s) reduced from {} to {}",
                r.accepted_tags.size(), r.refused_tags.size(), r.qualified_tags.size(), before, kept.size());
    out.entries = std::move(kept);
    return zdr_e_ok;
}

} // namespace find_resolution_detail

// Runs the steps in turn and returns at the first error. An estimate of zero for any named
// criterion returns an empty result at once, since an entry has to meet all of them.
std::expected<find_result, zdr_error_t> execute_find(client::handle& h, const chord::ring_vector* statement_ring,
                                                     const find_request& request, std::span<const std::string> tables,
                                                     std::vector<std::string>& messages)
{
    using namespace find_resolution_detail;
    resolver r;
    r.handle = &h;
    r.ring = statement_ring;
    r.messages = &messages;
    // The settings are read only from a valid handle; otherwise the maximum is 0. The checks of
    // prepare come first either way, so a malformed request is refused for its own reason.
    r.max_cardinality = client::handle::is_valid(&h) ? h.extension<find_settings>().max_cardinality.load() : 0;
    if (const zdr_error_t e = prepare(r, request); e != zdr_e_ok) return std::unexpected{e};

    find_result result;
    const auto tags = tag_estimate(r);
    if (!tags) return std::unexpected{tags.error()};
    if (*tags == 0) return result;
    const auto prefixes = affix_estimate(r, client::affix_prefix, r.prefix, "prefixes");
    if (!prefixes) return std::unexpected{prefixes.error()};
    if (*prefixes == 0) return result;
    const auto suffixes = affix_estimate(r, client::affix_suffix, r.suffix, "suffixes");
    if (!suffixes) return std::unexpected{suffixes.error()};
    if (*suffixes == 0) return result;
    const std::uint64_t prefix_estimate = *prefixes;
    const std::uint64_t suffix_estimate = *suffixes;

    // Criteria that are not named hold the largest value and drop out of the minimum. Tags at 500,
    // a prefix at 20 and no suffix give 20, so a maximum of 1000 lets the request go on and the
    // prefix is listed.
    const std::uint64_t least = std::min({*tags, prefix_estimate, suffix_estimate});
    if (r.max_cardinality < least) {
        messages.push_back(fmt::format("FIND request needs to query at least {} aliases, but the client has a "
                                       "maximum cardinality of {}.",
                                       least, r.max_cardinality));
        return std::unexpected{zdr_e_query_too_complex};
    }

    std::expected<std::vector<found_entry>, zdr_error_t> candidates;
    // The tag has to be strictly rarer than both affixes; on a tie the affix is listed, which
    // saves the round that asks for types.
    if (*tags < prefix_estimate && *tags < suffix_estimate) {
        // Copied, because the next line erases the element.
        const std::string driving = r.accepted_tags.front();
        // For a recursive request this removal is required: entries found through a nested tag
        // need not carry the driving tag themselves, and the filter would drop them.
        r.accepted_tags.erase(r.accepted_tags.begin());
        candidates = tagged_with(r, driving);
        // The round for the types can end with one of these codes too, and that also means there
        // are no candidates.
        if (!candidates && no_candidates_code(candidates.error())) candidates = std::vector<found_entry>{};
    } else if (r.prefix && r.suffix) {
        // The smaller of the two estimates chooses the kind, and a tie takes 3. The listing
        // applies both affixes, so neither is left for the filter.
        candidates = list_both(r, suffix_estimate < prefix_estimate ? 4 : 3);
        r.prefix.reset();
        r.suffix.reset();
    } else if (r.prefix) {
        candidates = list_affix(r, client::affix_prefix, *r.prefix);
        // Cleared only after the listing, which reads the text by reference.
        r.prefix.reset();
    } else if (r.suffix) {
        candidates = list_affix(r, client::affix_suffix, *r.suffix);
        r.suffix.reset();
    } else {
        // prepare has made sure of a tag, a prefix or a suffix, so this is reached only if a lone
        // tag's estimate equals the largest value.
        return std::unexpected{zdr_e_internal_local};
    }
    if (!candidates) return std::unexpected{candidates.error()};
    if (const zdr_error_t e = filter(r, *candidates, tables, result); e != zdr_e_ok) return std::unexpected{e};
    // Puts the overall list in order; the groups keep the order in which the candidates were gone
    // through.
    std::sort(result.entries.begin(), result.entries.end());
    return result;
}

} // namespace zdr::query
