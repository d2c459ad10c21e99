// The snapshot store of a client handle: snapshot blobs and their listings
// through the cluster's blob, metadata and affix requests.
#pragma once

#include "zdr/finance/crypto/coinbase/snapshot.hpp"

namespace zdr::client {
class handle;
}

namespace zdr::finance::coinbase {

class handle_snapshot_store final : public snapshot_store {
public:
    explicit handle_snapshot_store(zdr::client::handle& h) noexcept : handle_{h} {}

    zdr_error_t list_by_prefix(std::string_view prefix, std::size_t max_count,
                               std::vector<std::string>& names) override;
    zdr_error_t read_entry(const zdr::entry_ref& ref) override;
    zdr_error_t get_blob_content(const zdr::entry_ref& ref, std::vector<std::uint8_t>& content) override;
    zdr_error_t update_blob(const zdr::entry_ref& ref, std::span<const std::uint8_t> content) override;

private:
    zdr::client::handle& handle_;
};

} // namespace zdr::finance::coinbase
