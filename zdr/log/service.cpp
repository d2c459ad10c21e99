/*
 * Implements the shared life cycle: run() and stop() take the lock, check running_, call the
 * derived class's step and record the outcome. Because the lock is held throughout a step, a
 * second caller waits for it to finish and then sees the settled state.
 */
#include "zdr/log/service.hpp"

#include <exception>
#include <new>

#include "zdr/log/log.hpp"
#include "zdr/sys/seh.hpp"

namespace zdr::util {

using log::level;
using log::detail::empty_context;
using log::detail::log_message_at;
using log::detail::log_message_with_context;

service::service(std::string name) : name_(std::move(name)) {}

bool service::is_running() const
{
    std::lock_guard guard(lock_);
    return running_;
}

boost::system::error_code service::run()
{
    boost::system::error_code ec;
    run(ec);
    return ec;
}

boost::system::error_code& service::run(boost::system::error_code& ec)
{
    namespace errc = boost::system::errc;
    // An error left over from the caller would otherwise look like a failed start after on_start
    // returns.
    ec.clear();
    log_message_with_context(level::detailed, empty_context(), "requested {} service run", name_);
    sys::seh_translation_scope scope;
    try {
        std::lock_guard guard(lock_);
        if (running_) {
            // A second run() leaves the running component untouched; on_start is not called again.
            ec = errc::make_error_code(errc::operation_in_progress);
            return ec;
        }
        log_message_with_context(level::debug, empty_context(), "starting up {} service", name_);
        on_start(ec);
        if (ec) {
            const std::string message = ec.message();
            log_message_with_context(level::panic, empty_context(), "could not start {} service: {}", name_, message);
            // Lets the component undo a partial start. running_ stays false, so a later stop()
            // does not repeat this step. An on_start that throws goes to the handlers below
            // instead, without this call.
            on_stop();
        } else {
            running_ = true;
            log_message_with_context(level::info, empty_context(), "{} service started", name_);
        }
    } catch (const std::bad_alloc&) {
        log_message_at(level::panic, "cannot start {} service: not enough memory", name_);
        ec = errc::make_error_code(errc::not_enough_memory);
    } catch (const std::exception& e) {
        log_message_at(level::panic, "cannot start {} service, caught exception: {}", name_, e.what());
        ec = errc::make_error_code(errc::interrupted);
    }
    return ec;
}

void service::stop() noexcept
{
    log_message_with_context(level::detailed, empty_context(), "requested {} service stop", name_);
    sys::seh_translation_scope scope;
    try {
        std::lock_guard guard(lock_);
        if (running_) {
            log_message_with_context(level::debug, empty_context(), "stopping {} service", name_);
            on_stop();
            // Cleared only once on_stop has returned. If it throws, the service still counts as
            // running, so another stop() tries the step again and run() keeps reporting
            // EINPROGRESS.
            running_ = false;
            log_message_with_context(level::info, empty_context(), "{} service stopped", name_);
        } else {
            log_message_with_context(level::detailed, empty_context(), "{} service already stopped", name_);
        }
    } catch (const std::exception& e) {
        log_message_at(level::error, "cannot properly stop {} service, caught exception: {}", name_, e.what());
    } catch (...) {
        // stop() never lets anything escape.
        log_message_at(level::error, "cannot properly stop {} service, caught exception: {}", name_,
                       "unknown exception");
    }
}

} // namespace zdr::util
