// The order events of a replay as nine parallel columns.
//
//   position  content                         alternative
//   0         row timestamp ($timestamp)      2 vector<timespec>
//   1         buy flag (1 buy table, 0 other) 1 vector<int64>
//   2         type text                       3 vector<string>
//   3         reason text                     3 vector<string>
//   4         order_id                        3 vector<string> (text) or
//                                             5 vector<order_id_bytes> (read)
//   5         sequence                        1 vector<int64>
//   6         price                           0 vector<double>
//   7         size                            0 vector<double>
//   8         funds                           0 vector<double>
//
// A set is either empty (no columns: no events) or holds exactly these nine
// columns, all of one length. Values are kept as read: int64 and double nulls
// pass through. Order ids come either as their text or, as the table reader
// delivers them, already read into 16 bytes: a replay then touches one
// fixed-size value a row instead of a separate heap text. Rows are sorted and merged in place by sequence through a
// random-access row iterator that moves the nine columns together.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "zdr/sys/result_code.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::finance {

// Bytes owned elsewhere.
struct byte_range {
    const std::uint8_t* begin = nullptr;
    const std::uint8_t* end = nullptr;
};

// An order id read from its text once, when its row was fetched: the 16 bytes
// in text order. `valid` is false when the stored text was no order id; a
// replay that reaches such a row fails as reading the text would.
struct order_id_bytes {
    std::array<std::uint8_t, 16> bytes{};
    bool valid = false;

    friend auto operator<=>(const order_id_bytes&, const order_id_bytes&) = default;
};

using order_column = std::variant<std::vector<double>, std::vector<std::int64_t>, std::vector<zdr::timespec>,
                                  std::vector<std::string>, std::vector<byte_range>, std::vector<order_id_bytes>>;

using order_columns = std::vector<order_column>;

namespace order_column_index {
inline constexpr std::size_t timestamp = 0;
inline constexpr std::size_t buy = 1;
inline constexpr std::size_t type = 2;
inline constexpr std::size_t reason = 3;
inline constexpr std::size_t order_id = 4;
inline constexpr std::size_t sequence = 5;
inline constexpr std::size_t price = 6;
inline constexpr std::size_t size = 7;
inline constexpr std::size_t funds = 8;
inline constexpr std::size_t count = 9;
} // namespace order_column_index

// The value of one row, in position order.
template <typename Id>
struct basic_order_row {
    zdr::timespec timestamp{0, 0};
    std::int64_t buy = 0;
    std::string type;
    std::string reason;
    Id order_id{};
    std::int64_t sequence = 0;
    double price = 0;
    double size = 0;
    double funds = 0;
};

// The addresses of the nine elements of one row.
template <typename Id>
struct basic_order_row_pointers {
    zdr::timespec* ts = nullptr;
    std::int64_t* buy = nullptr;
    std::string* type = nullptr;
    std::string* reason = nullptr;
    Id* order_id = nullptr;
    std::int64_t* sequence = nullptr;
    double* price = nullptr;
    double* size = nullptr;
    double* funds = nullptr;

    void advance(std::ptrdiff_t n) noexcept
    {
        ts += n;
        buy += n;
        type += n;
        reason += n;
        order_id += n;
        sequence += n;
        price += n;
        size += n;
        funds += n;
    }
};

// A reference to the nine elements of one row: assigning through it assigns
// the whole row, swapping two of them swaps two rows. Copying the reference
// itself copies the addresses.
template <typename Id>
class basic_order_row_ref {
public:
    explicit basic_order_row_ref(const basic_order_row_pointers<Id>& p) noexcept : p_{p} {}
    basic_order_row_ref(const basic_order_row_ref&) = default;

    operator basic_order_row<Id>() const
    {
        return {*p_.ts, *p_.buy, *p_.type, *p_.reason, *p_.order_id, *p_.sequence, *p_.price, *p_.size, *p_.funds};
    }

    const basic_order_row_ref& operator=(const basic_order_row_ref& other) const
    {
        if (p_.ts == other.p_.ts) return *this;
        *p_.ts = *other.p_.ts;
        *p_.buy = *other.p_.buy;
        *p_.type = *other.p_.type;
        *p_.reason = *other.p_.reason;
        *p_.order_id = *other.p_.order_id;
        *p_.sequence = *other.p_.sequence;
        *p_.price = *other.p_.price;
        *p_.size = *other.p_.size;
        *p_.funds = *other.p_.funds;
        return *this;
    }

    const basic_order_row_ref& operator=(basic_order_row<Id>&& row) const noexcept
    {
        *p_.ts = row.timestamp;
        *p_.buy = row.buy;
        *p_.type = std::move(row.type);
        *p_.reason = std::move(row.reason);
        *p_.order_id = std::move(row.order_id);
        *p_.sequence = row.sequence;
        *p_.price = row.price;
        *p_.size = row.size;
        *p_.funds = row.funds;
        return *this;
    }

    const basic_order_row_ref& operator=(const basic_order_row<Id>& row) const
    {
        basic_order_row<Id> copy = row;
        return *this = std::move(copy);
    }

    // Moves the referenced row out (its strings are left empty).
    basic_order_row<Id> take() const noexcept
    {
        return {*p_.ts,
                *p_.buy,
                std::move(*p_.type),
                std::move(*p_.reason),
                std::move(*p_.order_id),
                *p_.sequence,
                *p_.price,
                *p_.size,
                *p_.funds};
    }

    [[nodiscard]] std::int64_t sequence_value() const noexcept { return *p_.sequence; }
    [[nodiscard]] zdr::timespec time_value() const noexcept { return *p_.ts; }

    friend void swap(basic_order_row_ref a, basic_order_row_ref b) noexcept
    {
        using std::swap;
        swap(*a.p_.ts, *b.p_.ts);
        swap(*a.p_.buy, *b.p_.buy);
        swap(*a.p_.type, *b.p_.type);
        swap(*a.p_.reason, *b.p_.reason);
        swap(*a.p_.order_id, *b.p_.order_id);
        swap(*a.p_.sequence, *b.p_.sequence);
        swap(*a.p_.price, *b.p_.price);
        swap(*a.p_.size, *b.p_.size);
        swap(*a.p_.funds, *b.p_.funds);
    }

private:
    basic_order_row_pointers<Id> p_;
};

template <typename Id>
class basic_order_row_iterator {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = basic_order_row<Id>;
    using difference_type = std::ptrdiff_t;
    using reference = basic_order_row_ref<Id>;
    using pointer = void;

    basic_order_row_iterator() = default;
    explicit basic_order_row_iterator(const basic_order_row_pointers<Id>& p) noexcept : p_{p} {}

    reference operator*() const noexcept { return reference(p_); }
    reference operator[](difference_type n) const noexcept { return *(*this + n); }

    basic_order_row_iterator& operator++() noexcept { return *this += 1; }
    basic_order_row_iterator operator++(int) noexcept
    {
        auto old = *this;
        *this += 1;
        return old;
    }
    basic_order_row_iterator& operator--() noexcept { return *this -= 1; }
    basic_order_row_iterator operator--(int) noexcept
    {
        auto old = *this;
        *this -= 1;
        return old;
    }
    basic_order_row_iterator& operator+=(difference_type n) noexcept
    {
        p_.advance(n);
        return *this;
    }
    basic_order_row_iterator& operator-=(difference_type n) noexcept { return *this += -n; }

    friend basic_order_row_iterator operator+(basic_order_row_iterator it, difference_type n) noexcept
    {
        return it += n;
    }
    friend basic_order_row_iterator operator+(difference_type n, basic_order_row_iterator it) noexcept
    {
        return it += n;
    }
    friend basic_order_row_iterator operator-(basic_order_row_iterator it, difference_type n) noexcept
    {
        return it -= n;
    }
    friend difference_type operator-(const basic_order_row_iterator& a, const basic_order_row_iterator& b) noexcept
    {
        return a.p_.ts - b.p_.ts;
    }
    friend bool operator==(const basic_order_row_iterator& a, const basic_order_row_iterator& b) noexcept
    {
        return a.p_.ts == b.p_.ts;
    }
    friend auto operator<=>(const basic_order_row_iterator& a, const basic_order_row_iterator& b) noexcept
    {
        return a.p_.ts <=> b.p_.ts;
    }

    friend basic_order_row<Id> iter_move(const basic_order_row_iterator& it) noexcept { return (*it).take(); }
    friend void iter_swap(const basic_order_row_iterator& a, const basic_order_row_iterator& b) noexcept
    {
        swap(*a, *b);
    }

private:
    basic_order_row_pointers<Id> p_;
};

// The row types of a set whose ids are texts.
using order_row = basic_order_row<std::string>;
using order_row_pointers = basic_order_row_pointers<std::string>;
using order_row_ref = basic_order_row_ref<std::string>;
using order_row_iterator = basic_order_row_iterator<std::string>;

// Nine empty columns holding the alternatives of their positions.
order_columns make_order_columns();

// 0 for a set without columns, else the length of its first column. A
// valueless first column raises std::bad_variant_access.
std::size_t order_columns_row_count(const order_columns& set);

// Row iterators of a set of at least nine columns in their positions'
// alternatives, its ids as texts; another alternative raises
// std::bad_variant_access.
order_row_iterator order_rows_begin(order_columns& set);
order_row_iterator order_rows_end(order_columns& set);

// Appends copies of the source column's elements to the destination. 0 when
// both hold the same alternative; else 0xe3000002 and nothing changes.
zdr_error_t append_order_column(order_column& destination, const order_column& source);

// True when no element is smaller than the one before it (a NaN never fails
// the test; strings and byte ranges compare by bytes, the shorter first).
bool order_column_is_sorted(const order_column& column);

// Sorts all rows by ascending sequence (equal sequences: no defined order).
// Ids may be texts or read bytes, here and in the merge.
void sort_order_rows(order_columns& set);

// Sorts all rows by ascending row time, stably (rows of one time keep their
// order).
void sort_order_rows_by_time(order_columns& set);

// Rows [0, n) and [n, rows) are each ascending by sequence; merges them in
// place, stably (first-run rows first among equal sequences).
void merge_order_runs(order_columns& set, std::size_t n);

} // namespace zdr::finance
