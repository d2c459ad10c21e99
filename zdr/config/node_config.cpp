#include "zdr/config/node_config.hpp"

#include <thread>

#include "zdr/network/endpoint.hpp"

namespace zdr::config {

unsigned logical_processors() noexcept { return std::thread::hardware_concurrency(); }

rocksdb_config::rocksdb_config()
{
    // An unknown processor count (0) counts as a small machine.
    const bool small = logical_processors() < 8;
    threads = small ? 2 : 4;
    hi_threads = small ? 1 : 2;
    max_background_jobs = small ? 3 : 6;
}

network_config::network_config()
    : listen_on(zdr::network::default_endpoint()),
      advertise_as(zdr::network::default_endpoint()),
      firehose_endpoint(zdr::network::default_secondary_endpoint())
{}

} // namespace zdr::config
