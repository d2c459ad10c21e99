// The C API entry points of the feed handler, recorded instead of run.
#include "tests/apps/crypto_feed/fake_zdr_api.hpp"

#include "zdr/sys/result_code.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

namespace zdr::test {

// Gives back the first column of that name in push order and throws when there is none, so a test
// fails with both names in the message. The reference points into this table: pushes() returns a
// copy, so keep that copy in a variable for as long as the column is used.
const pushed_column& pushed_table::column(const std::string& n) const
{
    for (const auto& c : columns)
        if (c.name == n) return c;
    throw std::out_of_range("no column " + n + " in the push of " + name);
}

// The C functions below have no object of their own to record into, so they all share this one,
// created at first use. Its state carries over from one test to the next until reset() is called.
fake_api& fake_api::instance()
{
    static fake_api api;
    return api;
}

// Handles still open here are forgotten: valid() refuses them from now on, and zdr_close answers
// zdr_e_invalid_handle for them. Their blocks in blocks_ are left alone, so reading through such a
// handle still finds zeros.
void fake_api::reset()
{
    std::lock_guard lock{mutex_};
    calls_.clear();
    pushes_.clear();
    rule_ = nullptr;
    handles_.clear();
    frozen_.store(false);
    timeout_ms_.store(60000);
}

void fake_api::set_failure_rule(failure_rule rule)
{
    std::lock_guard lock{mutex_};
    rule_ = std::move(rule);
}

// Returns a copy made under the lock, so a test can walk it while other threads go on recording.
std::vector<api_call> fake_api::calls() const
{
    std::lock_guard lock{mutex_};
    return calls_;
}

std::vector<pushed_table> fake_api::pushes() const
{
    std::lock_guard lock{mutex_};
    return pushes_;
}

std::size_t fake_api::open_handles() const
{
    std::lock_guard lock{mutex_};
    return handles_.size();
}

// The rule runs with the lock held and before the call is appended, so it judges calls one at a
// time, in the order they are stored. Without a rule the answer is zdr_e_ok, and a call the rule
// fails is recorded all the same.
zdr_error_t fake_api::record(api_call call)
{
    std::lock_guard lock{mutex_};
    const zdr_error_t r = rule_ ? rule_(call) : zdr_e_ok;
    calls_.push_back(std::move(call));
    return r;
}

zdr_error_t fake_api::record_push(api_call call, pushed_table table)
{
    std::lock_guard lock{mutex_};
    const zdr_error_t r = rule_ ? rule_(call) : zdr_e_ok;
    calls_.push_back(std::move(call));
    // Only what the database would have taken counts as pushed.
    if (!zdr::is_failure(r)) pushes_.push_back(std::move(table));
    return r;
}

// Compares the address with the list of open handles and never reads through it, so null, closed
// or made-up handles can be passed.
bool fake_api::valid(zdr_handle_t h) const
{
    std::lock_guard lock{mutex_};
    return std::find(handles_.begin(), handles_.end(), reinterpret_cast<std::uintptr_t>(h)) != handles_.end();
}

zdr_handle_t fake_api::open()
{
    std::lock_guard lock{mutex_};
    // A fake handle is the address of a zero-filled block that lives until
    // the process ends: code that checks a handle's magic (the library's
    // handle::is_valid) reads zeros and refuses it, also after it closed.
    auto& block = blocks_.emplace_back();
    const auto address = reinterpret_cast<std::uintptr_t>(block.data());
    handles_.push_back(address);
    return reinterpret_cast<zdr_handle_t>(address);
}

// Only the list entry goes. The block stays, so a later open() cannot hand out the same address
// and make a stale handle look valid.
void fake_api::close(zdr_handle_t h)
{
    std::lock_guard lock{mutex_};
    std::erase(handles_, reinterpret_cast<std::uintptr_t>(h));
}

namespace {

// Keeps a null pointer apart from an empty string in the recorded arguments; building a
// std::string from null would be undefined.
std::string text(const char* s) { return s ? std::string{s} : std::string{"(null)"}; }

std::string number(auto v) { return fmt::format("{}", v); }

// Common path of the entry points that only record. A call on a handle that is not open is refused
// before record(), so it neither shows up in calls() nor reaches the rule.
zdr_error_t simple(const char* function, zdr_handle_t h, std::vector<std::string> args)
{
    auto& api = fake_api::instance();
    if (!api.valid(h)) return zdr_e_invalid_handle;
    return api.record(api_call{function, std::move(args)});
}

} // namespace

} // namespace zdr::test

using zdr::test::fake_api;
using zdr::test::number;
using zdr::test::simple;
using zdr::test::text;

extern "C" {

zdr_error_t zdr_open(zdr_handle_t* handle, zdr_protocol_t protocol)
{
    auto& api = fake_api::instance();
    if (handle == nullptr) return zdr_e_invalid_argument;
    *handle = nullptr;
    // The rule is asked before the protocol is checked, so its answer wins; for any answer but
    // zdr_e_ok the caller's handle stays null and open_handles() does not change.
    const zdr_error_t r = api.record({"zdr_open", {number(protocol)}});
    if (r != zdr_e_ok) return r;
    if (protocol != 0) return zdr_e_remote_protocol_mismatch;
    *handle = api.open();
    return zdr_e_ok;
}

zdr_error_t zdr_close(zdr_handle_t handle)
{
    auto& api = fake_api::instance();
    if (!api.valid(handle)) return zdr_e_invalid_handle;
    // The rule sees the close but its answer is dropped: a valid handle is always removed. A
    // second close of it answers zdr_e_invalid_handle and is not recorded.
    api.record({"zdr_close", {}});
    api.close(handle);
    return zdr_e_ok;
}

zdr_error_t zdr_connect(zdr_handle_t handle, const char* uri) { return simple("zdr_connect", handle, {text(uri)}); }

zdr_error_t zdr_option_set_timeout(zdr_handle_t handle, int32_t ms)
{
    const zdr_error_t r = simple("zdr_option_set_timeout", handle, {number(ms)});
    // Only an accepted time-out is kept; it is how long a frozen push blocks. If none was set
    // since reset(), that is 60000 ms.
    if (r == zdr_e_ok) fake_api::instance().set_timeout(ms);
    return r;
}

zdr_error_t zdr_option_set_client_max_parallelism(zdr_handle_t handle, uint64_t n)
{
    return simple("zdr_option_set_client_max_parallelism", handle, {number(n)});
}

zdr_error_t zdr_option_set_connection_per_address_soft_limit(zdr_handle_t handle, uint64_t n)
{
    return simple("zdr_option_set_connection_per_address_soft_limit", handle, {number(n)});
}

zdr_error_t zdr_option_set_compression(zdr_handle_t handle, zdr_compression_t c)
{
    return simple("zdr_option_set_compression", handle, {number(c)});
}

zdr_error_t zdr_option_set_parquet_compression(zdr_handle_t handle, zdr_parquet_compression_t c)
{
    return simple("zdr_option_set_parquet_compression", handle, {number(c)});
}

zdr_error_t zdr_option_set_parquet_compression_level(zdr_handle_t handle, zdr_parquet_compression_t c, int32_t level)
{
    return simple("zdr_option_set_parquet_compression_level", handle, {number(c), number(level)});
}

zdr_error_t zdr_option_set_encryption(zdr_handle_t handle, zdr_encryption_t e)
{
    return simple("zdr_option_set_encryption", handle, {number(e)});
}

zdr_error_t zdr_option_set_cluster_public_key(zdr_handle_t handle, const char* key)
{
    return simple("zdr_option_set_cluster_public_key", handle, {text(key)});
}

zdr_error_t zdr_option_set_user_credentials(zdr_handle_t handle, const char* user, const char* secret)
{
    return simple("zdr_option_set_user_credentials", handle, {text(user), text(secret)});
}

zdr_error_t zdr_query(zdr_handle_t handle, const char* query, zdr_query_result_t** result)
{
    // No result is ever produced, so the caller sees null even when the answer is zdr_e_ok.
    if (result != nullptr) *result = nullptr;
    return simple("zdr_query", handle, {text(query), result == nullptr ? "null output" : "output"});
}

zdr_error_t zdr_attach_tag(zdr_handle_t handle, const char* alias, const char* tag)
{
    return simple("zdr_attach_tag", handle, {text(alias), text(tag)});
}

zdr_error_t zdr_exp_batch_push_with_options(zdr_handle_t handle, zdr_exp_batch_push_mode_t mode,
                                            const zdr_exp_batch_push_table_t* tables,
                                            const zdr_exp_batch_push_table_schema_t** schemas, uint64_t table_count)
{
    auto& api = fake_api::instance();
    if (!api.valid(handle)) return zdr_e_invalid_handle;
    // Recorded under a marker instead of the table's name, and nothing is added to pushes(); the
    // answer is the rule's.
    if (table_count != 1 || tables == nullptr)
        return api.record({"zdr_exp_batch_push_with_options", {number(int(mode)), "bad table count"}});

    const auto& t = *tables;
    // The sleep holds no lock, so other threads' calls go on meanwhile. The push is recorded only
    // once the wait is over, and it ends in zdr_e_timeout whatever the rule says or if the freeze
    // is lifted during the sleep.
    if (api.frozen()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(api.timeout_ms()));
        api.record({"zdr_exp_batch_push_with_options", {number(int(mode)), text(t.name), "frozen"}});
        return zdr_e_timeout;
    }
    // Everything is copied out of the caller's arrays, since the caller may reuse or free them
    // once the call returns.
    zdr::test::pushed_table copy;
    copy.name = text(t.name);
    copy.mode = mode;
    const std::uint64_t rows = t.data.row_count;
    if (t.data.timestamps) copy.timestamps.assign(t.data.timestamps, t.data.timestamps + rows);
    for (std::uint64_t c = 0; c < t.data.column_count; ++c) {
        const auto& col = t.data.columns[c];
        zdr::test::pushed_column pc;
        pc.name = text(col.name);
        pc.type = col.data_type;
        for (std::uint64_t r = 0; r < rows; ++r) {
            // Fills only the vector that matches the column's type, so row r is at index r there
            // and the other two stay empty. A column of another type keeps its name and type but
            // no values.
            switch (col.data_type) {
            case zdr_column_type_double: pc.doubles.push_back(static_cast<const double*>(col.data)[r]); break;
            case zdr_column_type_int64: pc.integers.push_back(static_cast<const std::int64_t*>(col.data)[r]); break;
            case zdr_column_type_string: {
                const auto& s = static_cast<const zdr_string_t*>(col.data)[r];
                // Copied by length, so the text needs no terminator and may hold zero bytes.
                pc.texts.emplace_back(s.data, s.length);
                break;
            }
            default: break;
            }
        }
        copy.columns.push_back(std::move(pc));
    }
    // Everything besides the table's name, rows and columns must be left at
    // its default: the writer relies on 0 meaning "default".
    const bool defaults = t.truncate_ranges == nullptr && t.truncate_range_count == 0 && t.options == 0 &&
                          t.where_duplicate == nullptr && t.where_duplicate_count == 0 && t.creation == 0;
    // Built before the table is moved away below, as it reads copy.name. Two rows of two columns
    // without schemas give: mode, name, "2", "2", "no schemas", "defaults".
    zdr::test::api_call call{"zdr_exp_batch_push_with_options",
                             {number(int(mode)), copy.name, number(rows), number(t.data.column_count),
                              schemas == nullptr ? "no schemas" : "schemas", defaults ? "defaults" : "non-default"}};
    return api.record_push(std::move(call), std::move(copy));
}

} // extern "C"
