// Conditions as the node double reads and evaluates them: the condition that
// table-wide changes (erase, update) and reads (select, aggregates) carry.
//
// A condition is one byte, the alternative, then its content:
//   0 null                    nothing
//   1 int64, 2 double         8 bytes
//   3 bool                    flag
//   4 timestamp               varint seconds, varint nanoseconds
//   5 string                  byte run
//   6 regex literal           flag (case-insensitive), byte run pattern
//   7 column reference        byte run qualifier, byte run name; when a JSON
//                             path follows: 0xFF 0xFE, varint step count, per
//                             step u8 0 + byte run key or u8 1 + 4 bytes index
//   8 list                    varint elements, per element a type byte and:
//                             0, 1 varint items, each u8 0 + byte run or u8 1
//                             + column reference; 2 one byte; 3, 4 byte run;
//                             then a flag
//   9, 10 int64 / double set  varint count, 8 bytes each
//   11 timestamp set          varint count, 16 bytes each (seconds, ns)
//   12 string set             varint count, byte run each
//   13-20 and, or, =, <>, <, <=, >, >=          left, right
//   21 not, 24 aggregation timestamp, 25 negation, 38 is null    operand
//   22 cast                   u8 kind, operand
//   23 aggregation            u8 code, varint 0, operand
//   26-31 + - * / % &         left, right
//   32-35 match, no match, case-insensitive match and no match   left, right
//   36 in, 37 concatenation   left, right
//   39 at time zone           byte run zone, operand
//
// Every alternative is read, so a body stays readable past one the double
// does not evaluate. Evaluation is two-valued, as the client's: every
// predicate selects a row or does not, so NOT selects exactly the rows its
// operand does not, and AND and OR are the and and or of those. Null is
// the one rule of the rows: the smallest int64, any NaN, the null
// timestamp, an empty text (a text or bytes column has no empty value apart
// from null); a row without a cell holds its column's null. A comparison
// (=, !=, <, <=, >, >=) with a null on either side selects nothing, != as
// =, so NOT over it selects the null rows; NULL (no value) = NULL holds and
// no value against a value is nothing. IN never holds for a null needle or
// member, and a needle of a kind the set's members do not meet is in no
// set. The pattern matches see no null: a null text is matched as the empty
// text. IS NULL holds for the nulls of values (never for a flag, nor for a
// NULL literal, which is no value of any kind). A value alone holds when it
// is a set flag, a number other than 0, a time other than (0, 0), a
// non-empty text.
//
// Evaluated: literals, sets, column references
// (`$timestamp` and `$table` included), and, or, not, the six comparisons,
// is null, in (a value against a set), match (a regex search; a string
// pattern is a regex too), arithmetic on numbers (a null operand gives the
// null of the result, int64 results wrap, an integer divided by zero is
// null, a double by a double zero NaN, the remainder of doubles the IEEE
// one; flags take part as 0 and 1), negation, bitwise and of integers,
// concatenation of texts, the epoch casts of a time (the nanoseconds since
// 1970 divided by the unit, truncated toward zero: nanoseconds,
// microseconds, milliseconds, seconds), AT TIME ZONE (the zone's offset at
// that instant added, looked up in the time-zone database by name) and JSON
// paths of a bytes column (the row read as JSON, the path followed; a text
// value gives its text without quotes, any other value its compact JSON;
// bytes that are not JSON or a path that leads nowhere give the empty
// text). A symbol column holds codes: against numbers it compares its code,
// against texts (=, !=, IN, the pattern matches, concatenation) the code's
// text from the request's symbol map, the null code's being the empty text.
// A code the map has no text for is a text other than every text the map
// holds: = never holds for it, != against a text always, IN never; an
// ordering, a pattern or a concatenation of it cannot be decided and is
// kernel error 6. Anything else (casts other than the epoch ones,
// aggregations, lists) is kernel error 4 (not implemented) when it is
// reached; a column the table lacks is kernel error 6, a pattern that does
// not compile or runs away kernel error 6, values that do not compare
// (a time against a number, a text against a number, a set or a pattern as
// a value) kernel error 12.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/regex_fwd.hpp>

#include "tests/support/node/body_codec.hpp"
#include "tests/support/node/table_rows.hpp"
#include "tests/support/node/table_store.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::test::node {

using time_value = std::pair<std::int64_t, std::int64_t>;

// Symbol texts by symbol table, then by code.
using symbols_by_table = std::map<std::string, std::map<std::int64_t, std::string>, std::less<>>;

namespace cond {
inline constexpr std::uint8_t null = 0, integer = 1, floating = 2, boolean = 3, timestamp = 4, string = 5, regex = 6,
                              column = 7, list = 8, int64_set = 9, double_set = 10, timestamp_set = 11, string_set = 12,
                              and_ = 13, or_ = 14, equal = 15, not_equal = 16, less = 17, less_equal = 18, greater = 19,
                              greater_equal = 20, not_ = 21, cast = 22, aggregation = 23, agg_timestamp = 24,
                              negation = 25, plus = 26, minus = 27, times = 28, divide = 29, modulus = 30,
                              bitwise_and = 31, match = 32, no_match = 33, insensitive_match = 34,
                              no_insensitive_match = 35, in_ = 36, concat = 37, is_null = 38, at_time_zone = 39;
}

// A scalar: null, int64, double, bool, time, string.
using scalar = std::variant<std::monostate, std::int64_t, double, bool, time_value, std::string>;

struct condition {
    std::uint8_t kind = cond::null;
    scalar literal;           // literals; the pattern of a regex literal
    std::vector<scalar> set;  // value sets
    bool insensitive = false; // regex literals
    bool json_path = false;   // column references that carry one
    // The steps of that path: an object key or an array position.
    std::vector<std::variant<std::string, std::int32_t>> path;
    std::string qualifier; // column references
    std::string column;    // column references
    std::vector<condition> operands;
};

enum class parse_result { ok, unsupported, malformed };

// Reads the content of a column reference (alternative 7): qualifier, name
// and an optional JSON path. False when the path holds an unknown step kind.
bool read_column_reference(body_reader& r, condition& c);

// Reads one condition. `unsupported` only for an alternative index beyond
// the known ones or a nesting deeper than the double follows.
[[nodiscard]] parse_result read_condition(body_reader& r, condition& c, int depth = 0);

// A failure of evaluation: the kernel error to answer.
struct evaluation_error {
    zdr::kernel::error code;
};

class evaluator {
public:
    evaluator(const table& t, const symbols_by_table& symbols);
    ~evaluator();
    evaluator(const evaluator&) = delete;
    evaluator& operator=(const evaluator&) = delete;

    // Whether the row is selected. Throws evaluation_error.
    [[nodiscard]] bool test(const condition& c, const row_view& row) const;
    // The value of an expression on the row (an update's new value); throws
    // evaluation_error.
    [[nodiscard]] scalar evaluate(const condition& c, const row_view& row) const { return value(c, row); }

    // The column's position in the table's columns; kernel error 6 when absent.
    [[nodiscard]] std::size_t position_of(const std::string& qualifier, const std::string& name) const;
    [[nodiscard]] std::uint8_t column_type_at(std::size_t position) const { return table_.columns[position].type; }

private:
    [[nodiscard]] scalar value(const condition& c, const row_view& row) const;
    [[nodiscard]] scalar column_value(const condition& c, const row_view& row) const;
    [[nodiscard]] bool is_symbol_column(const condition& c) const;
    // The text of a code of the symbol column `c`: the empty text for the
    // null code; nothing when the request's symbol map has none.
    [[nodiscard]] std::optional<std::string> code_text(const condition& c, std::int64_t code) const;
    // The value of `c`, a symbol column's code as its text: kernel error 6
    // for a code the request's map has no text for (nothing to read).
    [[nodiscard]] scalar text_value(const condition& c, const row_view& row) const;
    [[nodiscard]] bool compare(const condition& c, const row_view& row) const;
    [[nodiscard]] bool contains(const condition& c, const row_view& row) const;
    [[nodiscard]] bool matches(const condition& c, const row_view& row) const;
    [[nodiscard]] const boost::regex& compiled(const std::string& pattern, bool insensitive) const;

    const table& table_;
    const symbols_by_table& symbols_;
    mutable std::map<std::pair<std::string, bool>, std::unique_ptr<boost::regex>> regexes_;
};

// True when the value is null by the rows' null rule (no value too).
[[nodiscard]] bool is_null_scalar(const scalar& v) noexcept;

// The null of a column of that type: its value on a row without one.
[[nodiscard]] scalar null_of_column(std::uint8_t type) noexcept;

// Fails the reader when fewer than n * min_size bytes remain.
std::uint64_t bounded_count(body_reader& r, std::size_t min_size);

// The table block of table-wide requests: name; varint column count, per
// column byte run name, u8 type, varint index, flag + byte run symbol table;
// three varints (shard size, TTL, kind). The table it describes, without
// rows.
[[nodiscard]] table read_table_description(body_reader& r);

// A half-open time range of a request: a row lies in [begin, end).
struct time_span {
    time_value begin;
    time_value end;
    [[nodiscard]] bool holds(const table_row& row) const noexcept
    {
        const time_value t{row.seconds, row.nanoseconds};
        return begin <= t && t < end;
    }
};

// Varint count, per range four varints: begin s, begin ns, end s, end ns.
[[nodiscard]] std::vector<time_span> read_time_spans(body_reader& r);

// The rows of one shard, given in time order, that lie in at least one of
// the spans, as runs of positions [first, last): ascending, apart, each row
// once, whatever the order and overlap of the spans. Each span is a run of
// such rows, so two binary searches find it instead of a test of every row.
[[nodiscard]] std::vector<std::pair<std::size_t, std::size_t>> rows_in_spans(const std::vector<table_row>& rows,
                                                                             const std::vector<time_span>& spans);
[[nodiscard]] std::vector<std::pair<std::size_t, std::size_t>> rows_in_spans(const shard_columns& rows,
                                                                             const std::vector<time_span>& spans);

// True when one span holds all of [start, start + size) (ms since the
// epoch): every row of that shard lies in it, so none need be looked at.
// Computed in 128 bits, as an unsliced table's largest size reaches far.
[[nodiscard]] bool shard_covered(const std::vector<time_span>& spans, std::int64_t start_ms,
                                 std::uint64_t size_ms) noexcept;

// True for the condition that is the literal TRUE: it holds for every row
// and cannot fail, so a read need not evaluate it row by row.
[[nodiscard]] bool always_true(const condition& c) noexcept;

// The optional symbol map: 0x80 alone when absent; 0x04, varint table count,
// per table a byte run name, varint symbol count, per symbol 8 bytes code and
// a byte run text.
[[nodiscard]] symbols_by_table read_symbols(body_reader& r);

} // namespace zdr::test::node
