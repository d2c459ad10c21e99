// Single-value entries read by name: one grouped get-value batch
// (client::run_batch) for all the names, each entry's value decoded from
// the words the typed read leaves in its batch entry (word 0 the value's
// kind: 0 blob or string, its bytes at word 1 and their size at word 2;
// 1 integer at word 3; 10 double's bits at word 4; 11 time point at words
// 5 and 6). An entry read fails alone with its own code; a batch that fails
// as a whole gives every entry without a code of its own the batch's code
// and is returned. The bytes of a blob or string entry go back to the
// handle's tracker in every case.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/find_entries.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::client {
class handle;
}

namespace zdr::query {

// Integers and bytes only: any other kind is zdr_e_incompatible_type for
// its entry.
[[nodiscard]] zdr_error_t read_entries(client::handle& h, std::span<const std::string> names,
                                       std::vector<entry_content>& out);

// Every kind FIND meets as a single value; a blob or string takes the kind
// the entry was found with.
[[nodiscard]] zdr_error_t read_entry_values(client::handle& h, std::span<const found_entry> entries,
                                            std::vector<entry_value>& out);

} // namespace zdr::query
