// Equality of expressions by content.
#include <type_traits>

#include "zdr/query/expression/conditional_expression.hpp"
#include "zdr/query/expression/expression.hpp"

namespace zdr::query {

namespace {

template <class T>
struct is_shared : std::false_type {};
template <class T>
struct is_shared<std::shared_ptr<T>> : std::true_type {};

template <class T>
bool set_equal(const ordered_set<T>& a, const ordered_set<T>& b) noexcept
{
    // The sizes must match before the loop, which tests only ib against its end and would
    // otherwise let ia run past its own.
    if (a.values.size() != b.values.size()) return false;
    auto ia = a.values.begin();
    for (auto ib = b.values.begin(); ib != b.values.end(); ++ia, ++ib)
        if (!(*ia == *ib)) return false;
    return true;
}

// Declared ahead because payload_equal calls it, while its definition needs the node_equal
// overloads that follow.
template <class T>
bool pointee_equal(const T& a, const T& b) noexcept;

template <class T>
bool payload_equal(const T& a, const T& b) noexcept
{
    if constexpr (is_shared<T>::value) {
        // Two null pointers are equal; a null and a node are not.
        if (!a || !b) return !a && !b;
        return pointee_equal(*a, *b);
    } else {
        // Doubles by ==: NaN never equal, +0 equals -0.
        return a == b;
    }
}

template <class E, class Op>
bool node_equal(const unary_operation<E, Op>& a, const unary_operation<E, Op>& b) noexcept
{
    // Comparing the operands goes back through operator== and so recurses down the tree. No
    // pointer shortcut is taken: a node with a NaN literal below it is unequal even to itself.
    return a.op == b.op && a.operand == b.operand;
}

template <class E, class Op>
bool node_equal(const binary_operation<E, Op>& a, const binary_operation<E, Op>& b) noexcept
{
    // Operands are compared by position, so a + b and b + a differ.
    return a.op == b.op && a.left == b.left && a.right == b.right;
}

template <class E, class Op>
bool node_equal(const ternary_operation<E, Op>& a, const ternary_operation<E, Op>& b) noexcept
{
    return a.op == b.op && a.first == b.first && a.second == b.second && a.third == b.third;
}

template <class T>
bool node_equal(const ordered_set<T>& a, const ordered_set<T>& b) noexcept
{
    return set_equal(a, b);
}

bool node_equal(const sub_select& a, const sub_select& b) noexcept { return a == b; }

template <class T>
bool pointee_equal(const T& a, const T& b) noexcept
{
    return node_equal(a, b);
}

template <class Storage>
bool storage_equal(const Storage& a, const Storage& b) noexcept
{
    // The int64 1 and the double 1.0 are unequal here. Equal indexes also ensure that get_if below
    // returns a non-null pointer.
    if (a.index() != b.index()) return false;
    // With equal indexes, both are valueless if one is. This must precede std::visit, which throws
    // on a valueless variant and would end the program in a noexcept function.
    if (a.valueless_by_exception()) return true;
    return std::visit(
        [&b](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            return payload_equal(x, *std::get_if<T>(&b));
        },
        a);
}

} // namespace

bool operator==(const expression& a, const expression& b) noexcept { return storage_equal(a.storage(), b.storage()); }

bool operator==(const conditional_expression& a, const conditional_expression& b) noexcept
{
    return storage_equal(a.storage(), b.storage());
}

} // namespace zdr::query
