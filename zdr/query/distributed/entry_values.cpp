#include "zdr/query/distributed/entry_values.hpp"

#include <bit>

#include "zdr/client/handle.hpp"
#include "zdr/client/requests/batch_entries.hpp"
#include "zdr/client/requests/grouped_requests.hpp"

namespace zdr::query {

namespace {

// The kinds of value the typed read leaves at word 0 of a batch entry.
enum class value_kind : std::int64_t { bytes = 0, integer = 1, real = 10, time_point = 11 };

[[nodiscard]] value_kind kind_of(const client::batch_entry& e) noexcept { return static_cast<value_kind>(e.p[0]); }

// The typed read leaves a blob or string entry's bytes at word 1.
bool kind_holds_bytes(const client::batch_entry& e) noexcept { return kind_of(e) == value_kind::bytes; }

// One grouped read of the values of `count` entries, `name_of(i)` the name
// of entry i. `decode(out[i], entry, bytes)` reads an entry that was read;
// an entry that was not takes its own code, or the batch's. The bytes of a
// blob or string entry stay with the handle's tracker until given back,
// also when the batch as a whole failed.
template <typename Out, typename NameOf, typename Decode>
[[nodiscard]] zdr_error_t read_value_batch(client::handle& h, std::size_t count, NameOf&& name_of,
                                           std::vector<Out>& out, Decode&& decode)
{
    out.assign(count, Out{});
    if (count == 0) return zdr_e_ok;
    std::vector<client::batch_entry> batch(count);
    for (std::size_t i = 0; i < count; ++i) {
        batch[i].kind = static_cast<std::int32_t>(client::batch_kind::get_value);
        batch[i].alias = name_of(i);
        batch[i].result = zdr_e_uninitialized;
    }
    const zdr_error_t ran = client::run_batch(h, batch);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const client::batch_entry& e = batch[i];
        const void* held = e.pointer(1);
        if (!is_failure(ran) && !is_failure(e.result))
            decode(out[i], e, held, i);
        else
            out[i].result = is_failure(e.result) ? e.result : ran;
        if (kind_holds_bytes(e) && held != nullptr) h.tracker().untrack(held);
    }
    return is_failure(ran) ? ran : zdr_e_ok;
}

[[nodiscard]] std::string bytes_of(const client::batch_entry& e, const void* held)
{
    if (held == nullptr) return {};
    return std::string(static_cast<const char*>(held), static_cast<std::size_t>(e.p[2]));
}

} // namespace

zdr_error_t read_entries(client::handle& h, std::span<const std::string> names, std::vector<entry_content>& out)
{
    return read_value_batch(
        h, names.size(), [&](std::size_t i) { return names[i].c_str(); }, out,
        [](entry_content& c, const client::batch_entry& e, const void* held, std::size_t) {
            switch (kind_of(e)) {
            case value_kind::integer:
                c.result = zdr_e_ok;
                c.integer = true;
                c.value = static_cast<std::int64_t>(e.p[3]);
                break;
            case value_kind::bytes:
                c.result = zdr_e_ok;
                c.bytes = bytes_of(e, held);
                break;
            default: c.result = zdr_e_incompatible_type; break; // a double, a time point, nothing
            }
        });
}

zdr_error_t read_entry_values(client::handle& h, std::span<const found_entry> entries, std::vector<entry_value>& out)
{
    return read_value_batch(
        h, entries.size(), [&](std::size_t i) { return entries[i].name.c_str(); }, out,
        [&](entry_value& v, const client::batch_entry& e, const void* held, std::size_t i) {
            v.result = zdr_e_ok;
            switch (kind_of(e)) {
            case value_kind::bytes:
                // Blobs and strings read alike: the entry's own kind tells them apart.
                v.kind = entries[i].type == entry_kind_string ? entry_kind_string : entry_kind_blob;
                v.bytes = bytes_of(e, held);
                break;
            case value_kind::integer:
                v.kind = entry_kind_integer;
                v.integer = static_cast<std::int64_t>(e.p[3]);
                break;
            case value_kind::real:
                v.kind = entry_kind_double;
                v.real = std::bit_cast<double>(e.p[4]);
                break;
            case value_kind::time_point:
                v.kind = entry_kind_timestamp;
                v.seconds = static_cast<std::int64_t>(e.p[5]);
                v.nanoseconds = static_cast<std::int64_t>(e.p[6]);
                break;
            default: v.result = zdr_e_incompatible_type; break;
            }
        });
}

} // namespace zdr::query
