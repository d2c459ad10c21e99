// The file readers of IMPORT behind one interface: the column names of the
// file and its rows as record batches, one at a time, with the rows the
// reader had to skip.
//
//   reader.open(...)                     0 when ready
//   reader.column_names()                in file order
//   while (reader.read_next(&batch) == 0 && batch) { ...; reader.take_invalid_rows(); }
//
// read_next leaves the batch empty at the end of the file. A failure
// returns its code and leaves its text, naming the file, the place and
// what is wrong, in last_error(): 0xc2000018 for a file that is not what it
// claims (an unterminated quote, a damaged footer, a bad page), 0xe3000002
// when the file system fails, 0xe3000003 when memory ran out.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "zdr/files/columnar.hpp"
#include "zdr/zdr_api.h"

namespace zdr::files {

class import_reader {
public:
    struct invalid_row {
        std::int64_t row = -1;   // line of the row in the file, -1 when unknown
        bool not_enough = false; // fewer fields than columns (else more)
        friend bool operator==(const invalid_row&, const invalid_row&) = default;
    };

    import_reader() = default;
    import_reader(const import_reader&) = delete;
    import_reader& operator=(const import_reader&) = delete;
    virtual ~import_reader() = default;

    [[nodiscard]] virtual bool is_typed() const noexcept = 0;
    [[nodiscard]] std::span<const std::string> column_names() const noexcept { return names_; }
    [[nodiscard]] virtual zdr_error_t read_next(batch_ptr* batch) = 0;
    [[nodiscard]] virtual std::vector<invalid_row> take_invalid_rows() = 0;
    [[nodiscard]] const std::string& last_error() const noexcept { return last_error_; }

protected:
    // A batch handed out before is filled again once its readers let it go:
    // only the reader holds it then (use count 1), and nobody can take it
    // again. Otherwise a new batch, kept for reuse while fewer than `keep` are.
    [[nodiscard]] static batch_ptr reusable_batch(std::vector<batch_ptr>& handed, std::size_t keep)
    {
        for (const batch_ptr& b : handed)
            if (b.use_count() == 1) return b;
        auto batch = std::make_shared<record_batch>();
        if (handed.size() < keep) handed.push_back(batch);
        return batch;
    }

    std::vector<std::string> names_;
    std::string last_error_;
};

} // namespace zdr::files

namespace zdr::query {
// The names the statement layer knows the readers by.
using import_reader = zdr::files::import_reader;
} // namespace zdr::query
