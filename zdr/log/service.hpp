// Base of long-running components: a name, a lock and a running flag, with
// one life cycle for all of them.
//
// A component derives from service and supplies its start step (on_start,
// which reports failure through the error code) and its stop step (on_stop,
// which must be safe to call after a failed start). run() and stop() are
// serialised under the service's lock, logged with the same texts for every
// service, and contain exceptions of the steps: run() turns them into
// ENOMEM or EINTR, stop() only logs them. Both run inside a fault
// translation scope of the calling thread.
//
// The steps run with the lock held: they must not call run() or stop() of
// their own service (they may run and stop other services; take locks in a
// fixed order). A component that must be stopped on destruction calls stop()
// in its own destructor: the base cannot call the steps once the derived
// part is gone.
#pragma once

#include <mutex>
#include <string>

#include <boost/system/error_code.hpp>

namespace zdr::util {

class service {
public:
    explicit service(std::string name);
    virtual ~service() = default;
    service(const service&) = delete;
    service& operator=(const service&) = delete;

    // Success, the start step's error, EINPROGRESS when already running,
    // ENOMEM or EINTR when the start step threw.
    boost::system::error_code& run(boost::system::error_code& ec);
    boost::system::error_code run();
    void stop() noexcept;

    [[nodiscard]] const std::string& name() const noexcept { return name_; }
    [[nodiscard]] bool is_running() const;

protected:
    virtual void on_start(boost::system::error_code& ec) = 0;
    virtual void on_stop() = 0;

private:
    mutable std::mutex lock_;
    const std::string name_;
    bool running_ = false;
};

} // namespace zdr::util
