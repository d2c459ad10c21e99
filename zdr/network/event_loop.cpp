#include "zdr/network/event_loop.hpp"

#include <exception>

#include <fmt/format.h>

#include "zdr/log/log.hpp"
#include "zdr/sys/seh.hpp"
#include "zdr/sys/system_info.hpp"

namespace zdr::network {

namespace {

using log::level;
using log::detail::log_message;

// Bytes of `text`'s first `limit` bytes that end on a UTF-8 character boundary.
std::size_t utf8_prefix(std::string_view text, std::size_t limit) noexcept
{
    if (text.size() <= limit) return text.size();
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

} // namespace

std::string event_loop_thread_name(std::string_view name, std::size_t index)
{
    const std::string suffix = fmt::format("-{}", index);
    if (name.size() + suffix.size() <= max_thread_name_size) return fmt::format("{}{}", name, suffix);
    const std::size_t room = suffix.size() < max_thread_name_size ? max_thread_name_size - suffix.size() : 0;
    return fmt::format("{}{}", name.substr(0, utf8_prefix(name, room)), suffix);
}

event_loop::event_loop(std::string_view name, std::uint64_t thread_count)
    : service{fmt::format("{} mux", name)},
      io_{static_cast<int>(thread_count)},
      slots_(static_cast<std::size_t>(thread_count)),
      single_threaded_{thread_count == 1}
{}

event_loop::~event_loop() { stop(); }

void event_loop::on_start(boost::system::error_code& ec)
{
    ec.clear();
    guard_ = std::make_unique<work_guard>(io_.get_executor());
    io_.restart();
    try {
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            if (slots_[i].thread && slots_[i].thread->joinable()) std::terminate();
            slots_[i].os_id.store(0, std::memory_order_relaxed);
            slots_[i].thread.emplace([this, i] { thread_main(i); });
        }
    } catch (...) {
        // Threads of the earlier slots must end before the loop may go.
        stop_threads();
        throw;
    }
}

void event_loop::on_stop() { stop_threads(); }

void event_loop::thread_main(std::size_t index)
{
    slots_[index].os_id.store(sys::current_thread_id(), std::memory_order_release);
    sys::set_thread_name(event_loop_thread_name(name(), index));
    sys::seh_translation_scope scope;
    bool failed = false;
    for (;;) {
        if (failed && single_threaded_) io_.restart();
        failed = false;
        try {
            io_.run();
            return;
        } catch (const std::exception& e) {
            log_message(level::error, "caught exception in {}: {}", name(), e.what());
        } catch (...) {
            log_message(level::error, "unknown exception caught in {}", name());
        }
        failed = true;
    }
}

void event_loop::stop_threads() noexcept
{
    guard_.reset();
    log_message(level::info, "stopping the {} event loop", name());
    log_message(level::debug, "joining the {} event loop threads", name());
    for (thread_slot& slot : slots_) {
        io_.stop();
        if (!slot.thread) continue;
        const std::uint32_t os_id = slot.os_id.load(std::memory_order_acquire);
        log_message(level::debug, "joining the {} event loop thread {}", name(), os_id);
        if (slot.thread->joinable()) slot.thread->join();
        slot.thread.reset();
        log_message(level::debug, "joined the {} event loop thread {}", name(), os_id);
    }
    log_message(level::debug, "resetting the {} event loop", name());
    io_.restart();
    log_message(level::debug, "polling the {} event loop", name());
    try {
        const std::size_t handlers = io_.poll();
        if (handlers != 0) log_message(level::debug, "executed {} remaining handlers", handlers);
    } catch (const boost::system::system_error& e) {
        log_message(level::error, "could not execute remaining handlers: {}", e.code().message());
    } catch (...) {
        log_message(level::error, "could not execute remaining handlers");
    }
    log_message(level::debug, "definitely stopping the {} event loop", name());
    io_.stop();
    log_message(level::debug, "stopped the {} event loop", name());
}

} // namespace zdr::network
