/*
 * Turns condition trees, column references and aggregation selectors into request bytes, and works
 * out beforehand the sizes that request builders reserve. The estimating and the encoding
 * functions come in pairs that walk the same variants, choosing the branch for each alternative at
 * compile time and calling themselves for the operands of a node. A layout changed in one of a
 * pair has to be changed in the other. Both halves throw std::bad_variant_access for a sub-select
 * or a null node, so a caller that estimates first learns of a broken tree before a byte is
 * written.
 */
#include "zdr/query/distributed/condition_encoding.hpp"

#include <memory>
#include <type_traits>
#include <variant>

namespace zdr::query {

namespace serial = zdr::serialization;

namespace {

// False for every type but a shared_ptr to an ordered set, whatever the element type; the visitors
// use it to treat all set alternatives in one branch.
template <class T>
struct is_ordered_set_ptr : std::false_type {};
template <class T>
struct is_ordered_set_ptr<std::shared_ptr<query::ordered_set<T>>> : std::true_type {};

// Recognises a two-operand node by its members alone. The branches chosen by it handle left and
// right and nothing else, so a node type with further data to send needs a branch of its own ahead
// of this one.
template <class T>
concept binary_node_ptr = requires(const T& p)
{
    p->left;
    p->right;
};
// Recognises a one-operand node by its member. The estimate asserts it in its last branch, so a
// new alternative that fits no branch stops the build there instead of being sent in a wrong form.
template <class T>
concept unary_node_ptr = requires(const T& p)
{
    p->operand;
};

// Gives a reference into the shared node without taking a share of it, so the tree has to outlive
// the use of the result.
template <class Node>
const auto& deref(const Node& p)
{
    // A node that was never made is a broken tree, like a valueless variant.
    if (!p) throw std::bad_variant_access{};
    return *p;
}

constexpr client::size_estimate operand_estimate = client::byte_estimate; // the operand's index byte

// The (1, 1) is the byte that tells a string part from a column reference; the rest is the part's
// own content.
client::size_estimate find_part_estimate(const query::find_request::tag_part& part)
{
    return client::size_estimate{1, 1} + std::visit(
                                             [](const auto& p) -> client::size_estimate {
                                                 if constexpr (std::is_same_v<std::decay_t<decltype(p)>, std::string>)
                                                     return client::string_estimate;
                                                 else
                                                     return column_reference_estimate(p);
                                             },
                                             part);
}

client::size_estimate find_estimate(const query::find_request& f)
{
    client::size_estimate e{1, 10};
    for (const auto& criterion : f.criteria) {
        e += {1, 1};
        e += std::visit(
            [](const auto& c) -> client::size_estimate {
                using C = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<C, query::find_request::tag> ||
                              std::is_same_v<C, query::find_request::negation<query::find_request::tag>>) {
                    // Picks the part list of a tag or of a negated tag, so that both go through
                    // one loop. The return type keeps it a reference into the criterion, with no
                    // copy of the list.
                    const auto& parts = [&]() -> const auto&
                    {
                        if constexpr (std::is_same_v<C, query::find_request::tag>)
                            return c.parts;
                        else
                            return c.negated.parts;
                    }
                    ();
                    client::size_estimate s{2, 20};
                    for (const auto& part : parts) s += find_part_estimate(part);
                    return s;
                } else if constexpr (std::is_same_v<C, query::find_request::entry_type>) {
                    return {1, 1};
                } else {
                    return client::string_estimate;
                }
            },
            criterion);
    }
    return e;
}

// Writes the part count, then each part behind a byte for its form. A tag made of the text "a" and
// a column gives the count 2, then 0 and "a", then 1 and the column reference.
void encode_tag_parts(client::condition_writer& w, const std::vector<query::find_request::tag_part>& parts)
{
    serial::write_count(w, parts.size());
    for (const auto& part : parts) {
        // A valueless part throws here.
        std::visit(
            [&w](const auto& p) {
                if constexpr (std::is_same_v<std::decay_t<decltype(p)>, std::string>) {
                    serial::write_byte(w, 0);
                    serial::write_string(w, p);
                } else {
                    serial::write_byte(w, 1);
                    encode_column_reference(w, p);
                }
            },
            part);
    }
}

void encode_find(client::condition_writer& w, const query::find_request& f)
{
    serial::write_count(w, f.criteria.size());
    for (const auto& criterion : f.criteria) {
        // A valueless criterion throws at this visit, before its type byte, but after the count
        // and the earlier criteria have gone to the writer.
        std::visit(
            [&w, &criterion](const auto& c) {
                using C = std::decay_t<decltype(c)>;
                // The type byte is the alternative's position in the criterion variant, so the
                // order of the alternatives is part of the wire form and cannot be changed on its
                // own.
                serial::write_byte(w, static_cast<std::uint8_t>(criterion.index()));
                // A tag and its negation have the same content, and only the type byte tells them
                // apart. Prefix and suffix share the last branch in the same way.
                if constexpr (std::is_same_v<C, query::find_request::tag>)
                    encode_tag_parts(w, c.parts);
                else if constexpr (std::is_same_v<C, query::find_request::negation<query::find_request::tag>>)
                    encode_tag_parts(w, c.negated.parts);
                else if constexpr (std::is_same_v<C, query::find_request::entry_type>)
                    serial::write_byte(w, static_cast<std::uint8_t>(c.type));
                else
                    serial::write_string(w, c.text);
            },
            criterion);
    }
    serial::write_bool(w, f.recursive);
}

// Writes the elements in the order in which the set holds them. The count is taken from size() and
// the elements from values, so the two have to agree, or the count would not describe the bytes
// that follow.
template <typename Set>
void encode_ordered_set(client::condition_writer& w, const Set& set)
{
    using T = typename Set::value_type;
    serial::write_count(w, set.size());
    for (const T& x : set.values) {
        if constexpr (std::is_same_v<T, std::string>) {
            serial::write_string(w, x);
        } else if constexpr (std::is_same_v<T, zdr::timespec>) {
            // A time point inside a set takes a fixed 16 bytes, unlike a single time point in
            // encode_condition, which goes through write_timespec. The two forms cannot be
            // exchanged.
            serial::write_fixed_u64(w, static_cast<std::uint64_t>(x.tv_sec));
            serial::write_fixed_u64(w, static_cast<std::uint64_t>(x.tv_nsec));
        } else if constexpr (std::is_same_v<T, double>) {
            serial::write_double(w, x);
        } else {
            // The cast keeps the bits of a negative number: -1 is written as eight 0xFF bytes.
            serial::write_fixed_u64(w, static_cast<std::uint64_t>(x));
        }
    }
}

} // namespace

client::size_estimate column_reference_estimate(const query::identifier& c) noexcept
{
    // Two strings at (2, 10) each. The lengths of the names play no part in the estimate.
    if (c.path.empty()) return {4, 20};
    // The marker (1, 2) and the step count (1, 10) raise the base from (4, 20) to (6, 32). Each
    // step counts as a form byte and a string, (3, 11), which also covers the five bytes of an
    // index. A path of two steps gives (12, 54).
    return {6 + 3 * c.path.size(), 32 + 11 * c.path.size()};
}

// Adds up the content of the whole tree by recursion, so its depth on the stack follows the depth
// of the expression. A valueless expression throws from the visit.
client::size_estimate condition_estimate(const query::conditional_expression& c)
{
    return std::visit(
        [](const auto& v) -> client::size_estimate {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, query::null_value>) {
                return {0, 0};
            } else if constexpr (std::is_same_v<V, std::int64_t> || std::is_same_v<V, double>) {
                return {1, 8};
            } else if constexpr (std::is_same_v<V, bool>) {
                return {1, 1};
            } else if constexpr (std::is_same_v<V, zdr::timespec>) {
                return {2, 20};
            } else if constexpr (std::is_same_v<V, std::string>) {
                return client::string_estimate;
            } else if constexpr (std::is_same_v<V, query::regex_literal>) {
                // One byte for the case flag and (2, 10) for the pattern string.
                return {3, 11};
            } else if constexpr (std::is_same_v<V, query::identifier>) {
                return column_reference_estimate(v);
            } else if constexpr (std::is_same_v<V, query::find_request>) {
                return find_estimate(v);
            } else if constexpr (std::is_same_v<V, std::shared_ptr<query::sub_select>>) {
                throw std::bad_variant_access{}; // no wire form: the client computes
                                                 // it
            } else if constexpr (is_ordered_set_ptr<V>::value) {
                const auto& set = deref(v);
                using T = typename std::decay_t<decltype(set)>::value_type;
                // Strings count two pieces each, while elements of fixed size raise only the byte
                // figure. Three strings give (7, 40), three int64 values (2, 34) and three time
                // points (2, 58).
                const std::size_t n = set.size();
                if constexpr (std::is_same_v<T, std::string>)
                    return {1 + 2 * n, 10 + 10 * n};
                else if constexpr (std::is_same_v<T, zdr::timespec>)
                    return {2, 10 + 16 * n};
                else
                    return {2, 10 + 8 * n};
            } else if constexpr (binary_node_ptr<V>) {
                // Each operand carries its own index byte, which its content estimate leaves out,
                // hence the addition before both. For a column without a path and an int64 that is
                // (1, 1) + (4, 20) + (1, 1) + (1, 8) = (7, 30).
                const auto& node = deref(v);
                return operand_estimate + condition_estimate(node.left) + operand_estimate +
                       condition_estimate(node.right);
            } else {
                static_assert(unary_node_ptr<V>);
                const auto& node = deref(v);
                using Op = std::decay_t<decltype(node.op)>;
                client::size_estimate e = operand_estimate + condition_estimate(node.operand);
                // Room for what encode_condition writes ahead of the operand: the cast kind, the
                // aggregation code with its varint, or the zone name. Other one-operand nodes add
                // nothing.
                if constexpr (std::is_same_v<Op, query::cast>)
                    e += {1, 1};
                else if constexpr (std::is_same_v<Op, query::aggregation_op>)
                    e += {2, 11};
                else if constexpr (std::is_same_v<Op, query::at_time_zone>)
                    e += {2, 10};
                return e;
            }
        },
        c.storage());
}

client::size_estimate aggregation_selector_estimate(const aggregation_selector& a) noexcept
{
    return client::size_estimate{1, 1} + column_reference_estimate(a.column) + client::varint_estimate;
}

void encode_column_reference(client::condition_writer& w, const query::identifier& c)
{
    serial::write_string(w, c.table_name);
    serial::write_string(w, c.column_name);
    // The marker appears only when at least one step follows it, so a plain column ends with its
    // name.
    if (c.path.empty()) return;
    const std::uint8_t marker[2] = {0xFF, 0xFE};
    w.put(marker, 2);
    serial::write_count(w, c.path.size());
    for (const query::json_path_step& step : c.path) {
        std::visit(
            [&w](const auto& s) {
                if constexpr (std::is_same_v<std::decay_t<decltype(s)>, std::string>) {
                    serial::write_byte(w, 0);
                    serial::write_string(w, s);
                } else {
                    // Index 258 becomes the bytes 1, 2, 1, 0, 0: the form byte, then the lowest
                    // byte first. Shifting an unsigned value gives this order on a host of either
                    // byte order.
                    const auto u = static_cast<std::uint32_t>(s);
                    const std::uint8_t b[5] = {1, static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
                                               static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24)};
                    w.put(b, 5);
                }
            },
            step);
    }
}

// Writes the tree in prefix order, each node ahead of its operands. The writer is not rolled back
// when a node further down throws, so after an exception its content is a partial condition to be
// thrown away.
void encode_condition(client::condition_writer& w, const query::conditional_expression& c)
{
    // Tested before the index byte is written; the visit below would throw as well, but only after
    // a meaningless index had gone out.
    if (c.valueless_by_exception()) throw std::bad_variant_access{};
    // The position in the variant is the wire code, so a new alternative put in the middle would
    // change the codes of all that come after it.
    serial::write_byte(w, static_cast<std::uint8_t>(c.index()));
    std::visit(
        [&w](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, query::null_value>) {
            } else if constexpr (std::is_same_v<V, std::int64_t>) {
                serial::write_fixed_u64(w, static_cast<std::uint64_t>(v));
            } else if constexpr (std::is_same_v<V, double>) {
                serial::write_double(w, v);
            } else if constexpr (std::is_same_v<V, bool>) {
                serial::write_bool(w, v);
            } else if constexpr (std::is_same_v<V, zdr::timespec>) {
                serial::write_timespec(w, v.tv_sec, v.tv_nsec);
            } else if constexpr (std::is_same_v<V, std::string>) {
                serial::write_string(w, v);
            } else if constexpr (std::is_same_v<V, query::regex_literal>) {
                // The wire flag says that case is ignored, the reverse of the field:
                // case_sensitive 0 is written as true.
                serial::write_bool(w, v.case_sensitive == 0);
                serial::write_string(w, v.pattern);
            } else if constexpr (std::is_same_v<V, query::identifier>) {
                encode_column_reference(w, v);
            } else if constexpr (std::is_same_v<V, query::find_request>) {
                encode_find(w, v);
            } else if constexpr (std::is_same_v<V, std::shared_ptr<query::sub_select>>) {
                throw std::bad_variant_access{}; // no wire form: the client computes
                                                 // it
            } else if constexpr (is_ordered_set_ptr<V>::value) {
                encode_ordered_set(w, deref(v));
            } else if constexpr (binary_node_ptr<V>) {
                // The operation itself is not written, since the index byte already names it. A
                // node over an int64 and a bool takes 12 bytes: its own index, 1 with eight bytes,
                // then 3 with one byte.
                const auto& node = deref(v);
                encode_condition(w, node.left);
                encode_condition(w, node.right);
            } else {
                const auto& node = deref(v);
                using Op = std::decay_t<decltype(node.op)>;
                // A node's own data goes ahead of its operand, because the operand has no length
                // in front of it and could not be skipped to reach the data.
                if constexpr (std::is_same_v<Op, query::cast>) {
                    serial::write_byte(w, static_cast<std::uint8_t>(node.op.kind));
                } else if constexpr (std::is_same_v<Op, query::aggregation_op>) {
                    serial::write_byte(w, static_cast<std::uint8_t>(node.op.aggregation));
                    serial::write_varint64(w, 0);
                } else if constexpr (std::is_same_v<Op, query::at_time_zone>) {
                    serial::write_string(w, node.op.zone);
                }
                encode_condition(w, node.operand);
            }
        },
        c.storage());
}

void encode_aggregation_selector(client::condition_writer& w, const aggregation_selector& a)
{
    serial::write_byte(w, static_cast<std::uint8_t>(a.type));
    encode_column_reference(w, a.column);
    serial::write_count(w, 0); // no parameters
}

} // namespace zdr::query
