/*
 * Passes steps from a reading thread to the caller through one slot, ready_, under mutex_: run()
 * fills it when empty, next() empties it, and changed_ wakes the other side each time. While one
 * step waits there, the thread may already have read a second and be blocked on the slot. Used
 * batches travel back through returned_ under the same mutex.
 */
#include "zdr/files/import_read_ahead.hpp"

#include <iterator>
#include <utility>

namespace zdr::files {

import_read_ahead::import_read_ahead(import_reader& reader, bool own_thread) : reader_{reader}
{
    if (!own_thread) return;
    try {
        thread_.emplace([this](const std::stop_token& stop) { run(stop); });
    } catch (const std::exception&) {
        // No thread to be had: next() reads in the caller's thread.
    }
}

import_read_ahead::~import_read_ahead()
{
    if (!thread_) return;
    thread_->request_stop(); // wakes a reader waiting for room
    // Joins the thread: a read in progress runs to its end first, so the reader must still exist
    // here.
    thread_.reset();
}

import_read_ahead::step import_read_ahead::read_one()
{
    step s;
    try {
        s.code = reader_.read_next(&s.batch);
        if (is_failure(s.code)) {
            s.batch.reset();
            s.error = reader_.last_error();
        } else {
            s.invalid_rows = reader_.take_invalid_rows();
        }
    } catch (...) {
        s.batch.reset();
        s.thrown = std::current_exception();
    }
    return s;
}

void import_read_ahead::run(const std::stop_token& stop)
{
    for (;;) {
        std::vector<batch_ptr> done;
        {
            const std::lock_guard lock{mutex_};
            done.swap(returned_);
        }
        done.clear(); // before the reader looks for a batch nobody holds
        step s = read_one();
        const bool last = s.is_last();
        std::unique_lock lock{mutex_};
        // False only when a stop is requested while the slot is still full; the step just read is
        // then dropped.
        if (!changed_.wait(lock, stop, [this] { return !ready_; })) return;
        ready_ = std::move(s);
        changed_.notify_all();
        if (last) return;
    }
}

import_read_ahead::step import_read_ahead::next()
{
    // After the last step only the end is left.
    if (finished_) return {};
    step s;
    if (thread_) {
        std::unique_lock lock{mutex_};
        changed_.wait(lock, [this] { return ready_.has_value(); });
        s = std::move(*ready_);
        ready_.reset();
        changed_.notify_all();
    } else {
        s = read_one();
    }
    // Set before the rethrow: run() ends after a last step, so a further wait on the slot would
    // never return.
    finished_ = s.is_last();
    if (s.thrown) std::rethrow_exception(s.thrown);
    return s;
}

void import_read_ahead::give_back(std::vector<batch_ptr>& batches)
{
    if (thread_) {
        const std::lock_guard lock{mutex_};
        returned_.insert(returned_.end(), std::make_move_iterator(batches.begin()),
                         std::make_move_iterator(batches.end()));
    }
    batches.clear();
}

} // namespace zdr::files
