// Fuzz target of the CSV reader of IMPORT. The first input byte picks the
// dialect (delimiter, quote, header or not) and the block size, so that
// rows are cut at every place; the rest is the file.
//
// Besides "no crash, no leak, no undefined behaviour": every batch holds one
// text per row and column, offsets within the data, and the same rows come
// out (or the same failure) whatever the block size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "zdr/files/csv_reader.hpp"

namespace {

using namespace zdr::files;

void check(bool condition)
{
    if (!condition) std::abort();
}

// All rows joined, or a failure mark.
std::string read_all(const std::string& text, char delimiter, char quote, bool header, std::size_t block)
{
    csv_reader r;
    if (r.open_bytes(text, "fuzz.csv", delimiter, quote, header, {{"a", 1}, {"b", 2}}, block) != zdr_e_ok)
        return "open failed";
    std::string all;
    std::string invalid;
    for (const auto& n : r.column_names()) all += n + '\x1f';
    for (;;) {
        batch_ptr b;
        // A failure ends the file: the rows before it are dropped with it,
        // however they were batched.
        if (r.read_next(&b) != zdr_e_ok) return "read failed:" + r.last_error();
        for (const auto& row : r.take_invalid_rows()) invalid += std::to_string(row.row) + (row.not_enough ? "-" : "+");
        if (!b) break;
        check(b->columns.size() == r.column_names().size());
        for (const auto& c : b->columns) {
            check(c.length == b->rows);
            check(c.offsets.size() == static_cast<std::size_t>(b->rows) + 1);
            check(static_cast<std::size_t>(c.offsets.back()) == c.data.size());
        }
        for (std::int64_t i = 0; i < b->rows; ++i) {
            for (const auto& c : b->columns) {
                all += c.text(i);
                all += '\x1f';
            }
            all += '\x1e';
        }
    }
    return all + invalid;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const std::uint8_t pick = data[0];
    const char delimiter = (pick & 1) ? '\t' : ',';
    const char quote = (pick & 2) ? '\'' : '"';
    const bool header = (pick & 4) != 0;
    const std::size_t block = 1 + (pick >> 3);
    const std::string text{reinterpret_cast<const char*>(data + 1), size - 1};
    const auto whole = read_all(text, delimiter, quote, header, 1u << 20);
    const auto cut = read_all(text, delimiter, quote, header, block);
    check(whole == cut);
    return 0;
}
