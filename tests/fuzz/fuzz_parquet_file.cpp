// Fuzz target of the Parquet reader: the input is a whole file. It is opened
// (magic, footer length, the footer's Thrift structures, the schema) and
// every row group read (column chunk ranges, page headers, codecs, levels,
// PLAIN and dictionary values); the same bytes also go straight to the
// footer and page header decoders and to the hybrid run decoder.
//
// Besides "no crash, no leak, no undefined behaviour", every batch must be
// self-consistent: lengths, offsets within the data, values sized by type.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "zdr/files/page_encoding.hpp"
#include "zdr/files/parquet_footer.hpp"
#include "zdr/files/parquet_reader.hpp"

namespace {

using namespace zdr::files;

void check(bool condition)
{
    if (!condition) std::abort();
}

void check_array(const column_array& a, std::int64_t rows)
{
    check(a.length == rows);
    check(a.null_count >= 0 && a.null_count <= rows);
    if (!a.validity.empty()) check(a.validity.size() * 8 >= static_cast<std::size_t>(rows));
    const auto kind = a.type.kind;
    if (kind == value_kind::string || kind == value_kind::binary) {
        check(a.offsets.size() == static_cast<std::size_t>(rows) + 1);
        check(a.offsets.front() == 0);
        for (std::size_t i = 1; i < a.offsets.size(); ++i) check(a.offsets[i] >= a.offsets[i - 1]);
        check(static_cast<std::size_t>(a.offsets.back()) == a.data.size());
    } else if (kind == value_kind::boolean) {
        check(a.values.size() * 8 >= static_cast<std::size_t>(rows));
    } else {
        check(a.values.size() == static_cast<std::size_t>(rows) * value_width(kind));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    {
        parquet::file_metadata meta;
        (void)parquet::decode_file_metadata(data, size, meta);
        parquet::page_header header;
        std::size_t consumed = 0;
        if (parquet::decode_page_header(data, size, header, consumed).ok()) check(consumed <= size);
        if (size > 1) {
            std::vector<std::uint32_t> out(1024);
            parquet::hybrid_decoder dec{data + 1, size - 1, data[0] % 34};
            (void)dec.decode(out.data(), out.size());
        }
    }
    parquet_read_limits limits;
    limits.max_page_bytes = 8u << 20;
    limits.max_rows_per_row_group = 1 << 16;
    parquet_file_reader reader;
    if (!reader.open(memory_source({data, data + size}), "fuzz.parquet", limits).ok()) return 0;
    check(reader.column_names().size() == reader.column_types().size());
    for (std::size_t g = 0; g < reader.row_group_count(); ++g) {
        record_batch batch;
        if (!reader.read_row_group(g, batch).ok()) continue;
        check(batch.columns.size() == reader.column_names().size());
        for (const auto& c : batch.columns) check_array(c, batch.rows);
    }
    return 0;
}
