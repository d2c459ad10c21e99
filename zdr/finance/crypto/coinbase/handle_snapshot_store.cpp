/*
 * Serves snapshot blobs and their name listings by turning each call into one client request on
 * the shared handle and returning that request's code. Blob reads and updates go by name; only the
 * metadata lookup uses the id too. The calls that produce output write it only after success, so a
 * failed request leaves the caller's vector as it was.
 */
#include "zdr/finance/crypto/coinbase/handle_snapshot_store.hpp"

#include <algorithm>
#include <limits>

#include "zdr/client/handle.hpp"
#include "zdr/client/metadata/entries_metadata.hpp"
#include "zdr/client/requests/entry_list.hpp"
#include "zdr/client/routing/blob_requests.hpp"
#include "zdr/client/tables/affix_operations.hpp"

namespace zdr::finance::coinbase {

zdr_error_t handle_snapshot_store::list_by_prefix(std::string_view prefix, std::size_t max_count,
                                                  std::vector<std::string>& names)
{
    zdr::client::entry_list list;
    // The limit is signed, so the count is capped before the cast; SIZE_MAX would otherwise become
    // -1.
    const auto limit = static_cast<std::int64_t>(
        std::min<std::size_t>(max_count, static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())));
    const zdr_error_t code = zdr::client::list_by_affix(handle_, zdr::client::affix_prefix, prefix, limit, list, false);
    if (zdr::is_failure(code)) return code;
    names.reserve(names.size() + list.size());
    for (const auto& record : list.records()) {
        // Trailing NUL bytes are cut before the name is appended; names already in the vector
        // stay.
        std::string_view name = record.name_view();
        while (!name.empty() && name.back() == '\0') name.remove_suffix(1);
        names.emplace_back(name);
    }
    return code;
}

// The metadata read is dropped: the caller gets only the code of the lookup.
zdr_error_t handle_snapshot_store::read_entry(const zdr::entry_ref& ref)
{
    const zdr::id id = zdr::id::from_bytes(ref.id.data());
    zdr::kernel::entry_metadata metadata{};
    return zdr::client::get_entry_metadata_of_id(handle_, id, ref.name, metadata);
}

zdr_error_t handle_snapshot_store::get_blob_content(const zdr::entry_ref& ref, std::vector<std::uint8_t>& content)
{
    const zdr::client::blob_content blob = zdr::client::blob_get(handle_, ref.name);
    if (zdr::is_failure(blob.code)) return blob.code;
    // The bytes are copied before the buffer is untracked, so the caller's vector does not depend
    // on it.
    content.assign(blob.data, blob.data + blob.size);
    if (blob.data != nullptr) handle_.tracker().untrack(blob.data);
    return blob.code;
}

zdr_error_t handle_snapshot_store::update_blob(const zdr::entry_ref& ref, std::span<const std::uint8_t> content)
{
    return zdr::client::blob_update(handle_, ref.name,
                                    std::string_view{reinterpret_cast<const char*>(content.data()), content.size()});
}

} // namespace zdr::finance::coinbase
