// A file reader of IMPORT run on a thread of its own, a batch ahead of its
// caller: the next block is read and split into fields (or the next row
// group decoded) while the caller converts and pushes this one.
//
//   import_read_ahead ahead{reader, true};
//   for (;;) {
//       auto step = ahead.next();        // the reader's outcome, in order
//       if (is_failure(step.code) || !step.batch) break;
//       ...;
//       ahead.give_back(kept);           // batches the caller is done with
//   }
//
// Each step is what one read_next gave: its code, its batch (empty at the
// end of the file), the rows the reader skipped on the way and, on a
// failure, the reader's text. The reader stops after a failure or the end;
// the steps before them are handed out first, and after the last one
// next() gives the end. An exception of the reader is thrown from next() in
// its place.
//
// The reader refills a batch once nobody else holds it. Batches come back
// through give_back() and are let go on the reading thread, so the reader
// sees its batch free only after the caller's last use of it.
//
// Without a thread of its own (asked so, or none to be had), next() reads
// in the caller's thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zdr/files/import_reader.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::files {

class import_read_ahead {
public:
    struct step {
        zdr_error_t code = zdr_e_ok;
        batch_ptr batch;
        std::vector<import_reader::invalid_row> invalid_rows;
        std::string error;
        std::exception_ptr thrown;

        // The end, a failure or an exception: no step follows it.
        [[nodiscard]] bool is_last() const noexcept { return is_failure(code) || !batch || thrown; }
    };

    import_read_ahead(import_reader& reader, bool own_thread);
    import_read_ahead(const import_read_ahead&) = delete;
    import_read_ahead& operator=(const import_read_ahead&) = delete;
    ~import_read_ahead();

    [[nodiscard]] step next();
    // Takes the batches; leaves `batches` empty.
    void give_back(std::vector<batch_ptr>& batches);

private:
    step read_one();
    void run(const std::stop_token& stop);

    import_reader& reader_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::optional<step> ready_;
    std::vector<batch_ptr> returned_;
    bool finished_ = false; // the last step (end, failure or exception) is handed out
    std::optional<std::jthread> thread_;
};

} // namespace zdr::files
