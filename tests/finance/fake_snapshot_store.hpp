// An in-memory snapshot store: blob entries by name, prefix listings in name
// order, and switches that make an operation fail.
#pragma once

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "zdr/finance/crypto/coinbase/snapshot.hpp"

namespace zdr::finance::test {

class fake_snapshot_store final : public coinbase::snapshot_store {
public:
    std::map<std::string, std::vector<std::uint8_t>> blobs;
    std::vector<std::string> listed_prefixes; // every prefix asked for, in order
    std::set<std::string> failing_prefixes;   // listings that fail with failure_code
    zdr_error_t failure_code = zdr_e_unstable_cluster;
    bool fail_writes = false;
    bool terminate_names = false; // hand names back with their terminating zero byte

    // The prefix is noted before the checks, so refused and failing calls show up in
    // listed_prefixes too. An empty listing is reported as zdr_e_alias_not_found, not as success
    // with no names.
    zdr_error_t list_by_prefix(std::string_view prefix, std::size_t max_count, std::vector<std::string>& names) override
    {
        listed_prefixes.emplace_back(prefix);
        if (!names.empty() || max_count < 1) return zdr_e_invalid_argument;
        if (failing_prefixes.contains(std::string(prefix))) return failure_code;
        // The map is sorted by name, so names sharing a prefix stand together: with "a/1", "a/2"
        // and "b", the prefix "a/" starts at "a/1" and stops at "b".
        for (auto it = blobs.lower_bound(std::string(prefix)); it != blobs.end() && it->first.starts_with(prefix);
             ++it) {
            // Names past the limit are dropped without a sign; the code is still zdr_e_ok.
            if (names.size() == max_count) break;
            names.push_back(terminate_names ? it->first + '\0' : it->first);
        }
        return names.empty() ? zdr_e_alias_not_found : zdr_e_ok;
    }

    zdr_error_t read_entry(const zdr::entry_ref& ref) override
    {
        check(ref);
        return blobs.contains(std::string(ref.name)) ? zdr_e_ok : zdr_e_alias_not_found;
    }

    zdr_error_t get_blob_content(const zdr::entry_ref& ref, std::vector<std::uint8_t>& content) override
    {
        check(ref);
        const auto it = blobs.find(std::string(ref.name));
        if (it == blobs.end()) return zdr_e_alias_not_found;
        content = it->second;
        return zdr_e_ok;
    }

    zdr_error_t update_blob(const zdr::entry_ref& ref, std::span<const std::uint8_t> content) override
    {
        check(ref);
        // The id check has already run, and the stored blob keeps its old content.
        if (fail_writes) return failure_code;
        auto [it, created] = blobs.try_emplace(std::string(ref.name));
        it->second.assign(content.begin(), content.end());
        // A first write and an overwrite succeed with different codes, so callers must accept
        // both.
        return created ? zdr_e_ok_created : zdr_e_ok;
    }

    // Drops to false at the first reference whose id is not the one derived from its name, and no
    // later call raises it again.
    bool ids_matched = true;

private:
    void check(const zdr::entry_ref& ref)
    {
        if (ref.id != zdr::entry_id_of(ref.name)) ids_matched = false;
    }
};

} // namespace zdr::finance::test
