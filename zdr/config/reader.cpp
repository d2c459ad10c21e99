/*
 * Fills a node_config in place from a parsed JSON document, walking the structure rather than the
 * document. read_node_config starts the two top sections, read_section descends into an object and
 * hands it to the read_members overload for its type, and read_member converts one leaf with a
 * value reader. The error code runs through each chain as argument and result, so after a failure
 * the remaining calls do nothing. As the calls return, record_failure builds the key path in the
 * shared read_failure from the inside out. Collection elements go through read_element, which
 * keeps a record of its own and passes on the code alone.
 */
#include "zdr/config/reader.hpp"

#include <string_view>

#include "zdr/config/value_readers.hpp"
#include "zdr/json/error.hpp"

namespace zdr::config {

namespace {

using zdr::json::error;
namespace js = boost::json;

// Called on the way out of the chain: the innermost reader stores the code,
// the key and the value; every enclosing section puts its key in front.
void record_failure(read_failure& f, const error_code& ec, std::string_view key, const js::value& v)
{
    // f.code doubles as the mark that a failure is already recorded. For a bad
    // local.network.listen_on the leaf stores "listen_on", the next call makes it
    // "network.listen_on" and the last "local.network.listen_on".
    if (!f.code) {
        f.code = ec;
        f.path.assign(key);
        // A copy, so the record can outlive the document. Enclosing sections pass their whole
        // object as v, which the other branch ignores, so the innermost value is the one kept.
        f.value = v;
    } else {
        std::string path;
        path.reserve(key.size() + 1 + f.path.size());
        path.append(key).append(".").append(f.path);
        f.path = std::move(path);
    }
}

// One leaf key: passes an incoming failure through, leaves the default when
// the key is absent, else converts with `reader`.
template <class T, class Reader>
error_code read_member(const error_code& ec, const js::object& obj, std::string_view key, T& dest, read_failure& f,
                       Reader reader)
{
    // Checked before the lookup, so a later key is neither converted nor able to replace the first
    // failure. With two bad keys in one section, the one listed first in read_members is reported,
    // whatever their order in the document.
    if (ec) return ec;
    const js::value* v = obj.if_contains(key);
    // Only a missing key counts as absent. A key present with null goes on to the reader, and of
    // the readers used below only the one for columns_options accepts null.
    if (!v) return {};
    // The reader works directly on the configuration field, so members read before a failure keep
    // their new values.
    error_code result = reader(*v, dest);
    if (result) record_failure(f, result, key, *v);
    return result;
}

// Member lists of the sections, in declaration order.
error_code read_members(const js::object& o, cloud_config& s, read_failure& f);
error_code read_members(const js::object& o, bucket_config& s, read_failure& f);
error_code read_members(const js::object& o, aws_config& s, read_failure& f);
error_code read_members(const js::object& o, rocksdb_config& s, read_failure& f);
error_code read_members(const js::object& o, async_ts_config& s, read_failure& f);
error_code read_members(const js::object& o, depot_config& s, read_failure& f);
error_code read_members(const js::object& o, user_config& s, read_failure& f);
error_code read_members(const js::object& o, limiter_config& s, read_failure& f);
error_code read_members(const js::object& o, logger_config& s, read_failure& f);
error_code read_members(const js::object& o, network_config& s, read_failure& f);
error_code read_members(const js::object& o, chord_config& s, read_failure& f);
error_code read_members(const js::object& o, debug_config& s, read_failure& f);
error_code read_members(const js::object& o, local_config& s, read_failure& f);
error_code read_members(const js::object& o, cluster_config& s, read_failure& f);
error_code read_members(const js::object& o, security_config& s, read_failure& f);
error_code read_members(const js::object& o, global_config& s, read_failure& f);
error_code read_members(const js::object& o, tiered_storage_config& s, read_failure& f);
error_code read_members(const js::object& o, column_options_config& s, read_failure& f);
error_code read_members(const js::object& o, user_property& s, read_failure& f);

// One section key: the value must be an object, whose members are then read.
template <class S>
error_code read_section(const error_code& ec, const js::object& obj, std::string_view key, S& dest, read_failure& f)
{
    if (ec) return ec;
    const js::value* v = obj.if_contains(key);
    if (!v) return {};
    error_code result;
    // The type of dest picks the overload, from the declarations above. They have to stand before
    // this template: ordinary lookup sees only what is declared before it, and argument-dependent
    // lookup does not reach into the unnamed namespace. A new section type therefore needs its
    // declaration there as well as its member list.
    if (const auto* inner = v->if_object())
        result = read_members(*inner, dest, f);
    else
        result = error::expected_object;
    // An inner failure has its path in f by now, and this call only adds the key. When the value
    // is no object, this call is the first to record: {"local": {"network": 5}} gives the path
    // "local.network" and the value 5.
    if (result) record_failure(f, result, key, *v);
    return result;
}

// Short names for the member lists below.
#define ZDR_MEMBER(key, reader) ec = read_member(ec, o, #key, s.key, f, reader)
// Both macros expect locals named ec, o, s and f, and make the JSON key from the field's name.
// Renaming a field in the structure therefore renames the key that documents must use.
#define ZDR_SECTION(key) ec = read_section(ec, o, #key, s.key, f)

// Each constant fixes the type of the field it may fill: the field is passed by non-const
// reference, so naming u32 for a 64-bit field does not compile.
constexpr auto str = [](const js::value& v, std::string& d) { return read_string(v, d); };
constexpr auto boolean = [](const js::value& v, bool& d) { return read_bool(v, d); };
constexpr auto u64 = [](const js::value& v, std::uint64_t& d) { return read_uint64(v, d); };
constexpr auto u32 = [](const js::value& v, std::uint32_t& d) { return read_uint32(v, d); };
constexpr auto u16 = [](const js::value& v, std::uint16_t& d) { return read_uint16(v, d); };
constexpr auto i64 = [](const js::value& v, std::int64_t& d) { return read_int64(v, d); };
constexpr auto i32 = [](const js::value& v, std::int32_t& d) { return read_int32(v, d); };
constexpr auto dbl = [](const js::value& v, double& d) { return read_double(v, d); };
constexpr auto path = [](const js::value& v, std::filesystem::path& d) { return read_path(v, d); };
constexpr auto node_id = [](const js::value& v, zdr::id& d) { return read_node_id(v, d); };
constexpr auto endpoint = [](const js::value& v, tcp_endpoint& d) { return read_endpoint(v, d); };
constexpr auto endpoints = [](const js::value& v, std::vector<tcp_endpoint>& d) { return read_endpoint_list(v, d); };
constexpr auto log_level = [](const js::value& v, zdr::log::level& d) { return read_log_level(v, d); };
constexpr auto properties = [](const js::value& v, std::vector<user_property>& d) {
    return read_user_property_list(v, d);
};
constexpr auto tiers = [](const js::value& v, std::vector<tiered_storage_config>& d) {
    return read_tiered_storage_list(v, d);
};
constexpr auto columns = [](const js::value& v, std::map<std::string, column_options_config>& d) {
    return read_columns_options(v, d);
};

// Every line overwrites ec, yet the first failure survives because each call returns the failure
// it was given. If region holds 7, the three members before it are stored, region yields
// expected_string, lock_mode is skipped, and the path grows to
// "local.depot.rocksdb.cloud.bucket.region" on the way out.
error_code read_members(const js::object& o, bucket_config& s, read_failure& f)
{
    error_code ec;
    ZDR_MEMBER(source_bucket, str);
    ZDR_MEMBER(destination_bucket, str);
    ZDR_MEMBER(path_prefix, str);
    ZDR_MEMBER(region, str);
    ZDR_MEMBER(lock_mode, str);
    return ec;
}

error_code read_members(const js::object& o, aws_config& s, read_failure& f)
{
    error_code ec;
    ZDR_MEMBER(use_instance_auth, boolean);
    ZDR_MEMBER(access_key_id, str);
    ZDR_MEMBER(secret_key, str);
    ZDR_MEMBER(config_file, path);
    ZDR_MEMBER(config_file_section, str);
    ZDR_MEMBER(s3_client_max_connections, u32);
    ZDR_MEMBER(use_transfer_manager, boolean);
    ZDR_MEMBER(transfer_manager_threads, u64);
    ZDR_MEMBER(transfer_manager_buffer_size, u64);
    ZDR_MEMBER(encryption_key_id, str);
    ZDR_MEMBER(endpoint_override, str);
    ZDR_MEMBER(clients_count, u32);
    ZDR_MEMBER(checksum_algorithm, str);
    return ec;
}

error_code read_members(const js::object& o, cloud_config& s, read_failure& f)
{
    error_code ec;
    ZDR_MEMBER(provider, str);
    ZDR_MEMBER(local_sst_cache_size, u64);
    ZDR_MEMBER(create_bucket_if_missing, boolean);
    // The u64 members are bare whole numbers without a unit: 30 reads, while "30s" is a string and
    // 1.5 has a fraction, so both give expected_number.
    ZDR_MEMBER(request_timeout, u64);
    ZDR_MEMBER(number_objects_listed_in_one_iteration, u32);
    // Signed, so -1 reads here, while the unsigned members refuse a negative number.
    ZDR_MEMBER(constant_sst_file_size_in_sst_file_manager, i64);
    ZDR_MEMBER(ssl_verify, boolean);
    ZDR_MEMBER(ssl_ca_certificate, path);
    ZDR_MEMBER(upload_file_check, boolean);
    ZDR_SECTION(bucket);
    ZDR_SECTION(aws);
    return ec;
}

error_code read_members(const js::object& o, rocksdb_config& s, read_failure& f)
{
    error_code ec;
    ZDR_MEMBER(root, path);
    ZDR_MEMBER(tiered_storage, tiers);
    ZDR_MEMBER(wal, path);
    ZDR_MEMBER(compaction, str);
    // A failure inside cloud also skips everything listed after it, from enable_blob_storage to
    // the end.
    ZDR_SECTION(cloud);
    ZDR_MEMBER(enable_blob_storage, boolean);
    ZDR_MEMBER(min_blob_size, u64);
    ZDR_MEMBER(blob_file_size, u64);
    ZDR_MEMBER(enable_blob_garbage_collection, boolean);
    ZDR_MEMBER(blob_garbage_collection_age_cutoff, dbl);
    ZDR_MEMBER(sync_every_write, boolean);
    ZDR_MEMBER(disable_manifest_sync, boolean);
    ZDR_MEMBER(max_bytes, u64);
    ZDR_MEMBER(storage_warning_level, u32);
    ZDR_MEMBER(storage_warning_interval, u64);
    ZDR_MEMBER(disable_wal, boolean);
    ZDR_MEMBER(direct_read, boolean);
    ZDR_MEMBER(direct_write, boolean);
    ZDR_MEMBER(read_only, boolean);
    ZDR_MEMBER(create_if_missing, boolean);
    ZDR_MEMBER(disable_auto_compaction, boolean);
    ZDR_MEMBER(max_total_wal_size, u64);
    ZDR_MEMBER(threads, u32);
    ZDR_MEMBER(hi_threads, u32);
    ZDR_MEMBER(table_mem_budget, u64);
    ZDR_MEMBER(write_buffer_manager_size, u64);
    ZDR_MEMBER(write_cache_size, u64);
    ZDR_MEMBER(max_background_jobs, i32);
    ZDR_MEMBER(max_background_compactions, i32);
    ZDR_MEMBER(max_subcompactions, u32);
    ZDR_MEMBER(max_background_flushes, i32);
    ZDR_MEMBER(max_open_files, u32);
    ZDR_MEMBER(rate_limit, u64);
    ZDR_MEMBER(persistent_cache_path, path);
    ZDR_MEMBER(persistent_cache_size, u64);
    ZDR_MEMBER(persistent_cache_nvme_optimization, boolean);
    ZDR_MEMBER(paranoid_checks, boolean);
    ZDR_MEMBER(paranoid_file_checks, boolean);
    ZDR_MEMBER(bottommost_compression, str);
    ZDR_MEMBER(level_compaction_dynamic_level_bytes, boolean);
    ZDR_MEMBER(max_log_file_size, u64);
    ZDR_MEMBER(log_file_time_to_roll, u64);
    ZDR_MEMBER(keep_log_file_num, u32);
    ZDR_MEMBER(sync_period_with_master_db, u64);
    ZDR_MEMBER(additional_options, str);
    // Adds to the map or replaces entries by name, so columns set by defaults or an earlier read
    // and not named in the document stay. tiered_storage above instead takes on the length of its
    // array.
    ZDR_MEMBER(columns_options, columns);
    ZDR_MEMBER(sst_checksum_algorithm, str);
    return ec;
}

error_code read_members(const js::object& o, async_ts_config& s, read_failure& f)
{
    error_code ec;
    ZDR_MEMBER(pipelines, u16);
    ZDR_MEMBER(pipeline_buffer_size, u64);
    ZDR_MEMBER(flush_deadline, u64);
    return ec;
}

error_code read_members(const js::object& o, depot_config& s, read_failure& f)
{
    error_code ec;
    ZDR_SECTION(rocksdb);
    ZDR_SECTION(async_ts);
    return ec;
}

error_code read_members(const js::object& o, user_config& s, read_failure& f)
{
    error_code ec;
    ZDR_MEMBER(daemon, boolean);
    return ec;
}

error_code read_members(const js::object& o, limiter_config& s, read_failure& f)
{
    error_code ec;
    ZDR_MEMBER(max_bytes_soft, u64);
    ZDR_MEMBER(max_bytes_hard, u64);
    ZDR_MEMBER(max_bytes_soft_percentage, u16);
    ZDR_MEMBER(max_bytes_hard_percentage, u16);
    ZDR_MEMBER(soft_eviction_intensity, u16);
    ZDR_MEMBER(tbb_use_huge_pages, boolean);
    ZDR_MEMBER(tbb_huge_threshold, u64);
    ZDR_MEMBER(tbb_soft_limit, u64);
    ZDR_MEMBER(max_trim_queue_length, u64);
    ZDR_MEMBER(max_table_rows_per_shard, u64);
    ZDR_MEMBER(memory_statistics_refresh, u64);
    ZDR_MEMBER(lru2_shard_count, u16);
    return ec;
}

error_code read_members(const js::object& o, logger_config& s, read_failure& f)
{
    error_code ec;
    // The first name is both key and field, the second is the reader constant above. The value
    // must be a JSON string: "info" and "2" both read, a bare 2 gives expected_string.
    ZDR_MEMBER(log_level, log_level);
    ZDR_MEMBER(flush_interval, u64);
    ZDR_MEMBER(log_directory, path);
    ZDR_MEMBER(log_to_console, boolean);
    ZDR_MEMBER(log_to_syslog, boolean);
    ZDR_MEMBER(json_file_output, boolean);
    return ec;
}

error_code read_members(const js::object& o, network_config& s, read_failure& f)
{
    error_code ec;
    ZDR_MEMBER(parallelism, u16);
    ZDR_MEMBER(server_sessions, u32);
    ZDR_MEMBER(total_server_sessions, u32);
    ZDR_MEMBER(partitions_count, u16);
    ZDR_MEMBER(hi_partitions_count, u16);
    ZDR_MEMBER(threads_per_partition, u16);
    ZDR_MEMBER(idle_timeout, u64);
    ZDR_MEMBER(client_timeout, u64);
    ZDR_MEMBER(max_in_buffer_size, u64);
    ZDR_MEMBER(max_out_buffer_size, u64);
    // An endpoint may hold a host name, so reading the document can wait for the system's
    // resolver. After an earlier failure in the chain the lookup does not take place.
    ZDR_MEMBER(listen_on, endpoint);
    ZDR_MEMBER(advertise_as, endpoint);
    ZDR_MEMBER(firehose_publishing_threads, u16);
    ZDR_MEMBER(firehose_endpoint, endpoint);
    ZDR_MEMBER(profile_performance, boolean);
    ZDR_MEMBER(log_slow_operation_ms, u64);
    ZDR_MEMBER(new_version_check, boolean);
    ZDR_MEMBER(connection_per_address_soft_limit, u32);
    return ec;
}

error_code read_members(const js::object& o, chord_config& s, read_failure& f)
{
    error_code ec;
    ZDR_MEMBER(node_id, node_id);
    ZDR_MEMBER(no_stabilization, boolean);
    // Peers are read one after another, and the first that fails ends the list. By then the vector
    // already has the array's length, with the entries behind the failing one not read.
    ZDR_MEMBER(bootstrapping_peers, endpoints);
    ZDR_MEMBER(min_stabilization_interval, u64);
    ZDR_MEMBER(max_stabilization_interval, u64);
    ZDR_MEMBER(sync_before_join, boolean);
    return ec;
}

error_code read_members(const js::object& o, debug_config& s, read_failure& f)
{
    error_code ec;
    ZDR_MEMBER(log_small_append_percentage, u16);
    return ec;
}

error_code read_members(const js::object& o, local_config& s, read_failure& f)
{
    error_code ec;
    // The order is part of the behaviour: after a failure in depot, the sections from user to
    // debug are not read and keep their previous values.
    ZDR_SECTION(depot);
    ZDR_SECTION(user);
    ZDR_SECTION(limiter);
    ZDR_SECTION(logger);
    ZDR_SECTION(network);
    ZDR_SECTION(chord);
    ZDR_SECTION(debug);
    return ec;
}

error_code read_members(const js::object& o, cluster_config& s, read_failure& f)
{
    error_code ec;
    ZDR_MEMBER(storage_engine, str);
    ZDR_MEMBER(enable_statistics, boolean);
    ZDR_MEMBER(statistics_refresh_interval, u64);
    ZDR_MEMBER(replication_factor, u32);
    ZDR_MEMBER(max_versions, u16);
    ZDR_MEMBER(max_transaction_duration, u64);
    ZDR_MEMBER(acl_cache_duration, u64);
    ZDR_MEMBER(acl_cache_size, u64);
    ZDR_MEMBER(enable_remote_acl_fetch, boolean);
    ZDR_MEMBER(persisted_firehose, str);
    ZDR_MEMBER(persisted_firehose_shard_size, u64);
    ZDR_MEMBER(publish_firehose, boolean);
    ZDR_MEMBER(enable_replication, boolean);
    ZDR_MEMBER(enable_micro_index_acceleration, boolean);
    return ec;
}

error_code read_members(const js::object& o, security_config& s, read_failure& f)
{
    error_code ec;
    ZDR_MEMBER(enable_stop, boolean);
    ZDR_MEMBER(enable_purge_all, boolean);
    ZDR_MEMBER(enabled, boolean);
    ZDR_MEMBER(encrypt_traffic, boolean);
    ZDR_MEMBER(cluster_private_file, path);
    ZDR_MEMBER(user_list, path);
    ZDR_MEMBER(user_list_backup_path, path);
    ZDR_MEMBER(block_user_properties, properties);
    return ec;
}

error_code read_members(const js::object& o, global_config& s, read_failure& f)
{
    error_code ec;
    ZDR_SECTION(cluster);
    ZDR_SECTION(security);
    return ec;
}

error_code read_members(const js::object& o, tiered_storage_config& s, read_failure& f)
{
    error_code ec;
    ZDR_MEMBER(path, path);
    ZDR_MEMBER(size, u64);
    return ec;
}

error_code read_members(const js::object& o, column_options_config& s, read_failure& f)
{
    error_code ec;
    ZDR_MEMBER(sst_partitioner_threshold, u64);
    ZDR_MEMBER(sst_partitioner_min_input_level, u32);
    ZDR_MEMBER(target_file_size_base, u64);
    ZDR_MEMBER(max_bytes_for_level_base, u64);
    ZDR_MEMBER(level_compaction_dynamic_level_bytes, boolean);
    ZDR_MEMBER(table_mem_budget, u64);
    ZDR_MEMBER(block_cache_size, u64);
    ZDR_MEMBER(block_size, u64);
    ZDR_MEMBER(additional_options, str);
    ZDR_MEMBER(block_based_table_options, str);
    return ec;
}

error_code read_members(const js::object& o, user_property& s, read_failure& f)
{
    error_code ec;
    ZDR_MEMBER(key, str);
    ZDR_MEMBER(value, str);
    return ec;
}

#undef ZDR_MEMBER
#undef ZDR_SECTION

// An element of a collection: an object read with a failure record of its
// own, so that the document's record names only the collection's key.
template <class S>
error_code read_element(const js::value& v, S& out)
{
    const auto* o = v.if_object();
    if (!o) return error::expected_object;
    // If the second tier has a text for size, own.path becomes "size" and is discarded. The
    // caller's record gets expected_number at the path ending in tiered_storage, with the whole
    // array as the value.
    read_failure own;
    return read_members(*o, out, own);
}

template <class S>
error_code read_list(const js::value& v, std::vector<S>& out)
{
    // read_array resizes the vector and keeps the elements already there, so a tier whose object
    // leaves out size keeps the size an earlier read put at that position.
    return read_array(v, out, [](const js::value& element, S& one) { return read_element(element, one); });
}

} // namespace

error_code read_user_property(const js::value& v, user_property& out) { return read_element(v, out); }

error_code read_user_property_list(const js::value& v, std::vector<user_property>& out) { return read_list(v, out); }

error_code read_tiered_storage(const js::value& v, tiered_storage_config& out) { return read_element(v, out); }

error_code read_tiered_storage_list(const js::value& v, std::vector<tiered_storage_config>& out)
{
    return read_list(v, out);
}

error_code read_column_options(const js::value& v, column_options_config& out) { return read_element(v, out); }

error_code read_columns_options(const js::value& v, std::map<std::string, column_options_config>& out)
{
    if (v.is_null()) return {};
    const auto* o = v.if_object();
    if (!o) return error::expected_object;
    for (const auto& member : *o) {
        // A new object for each member: an entry replaces the earlier one of its name as a whole,
        // and keys it leaves out take the defaults, not the earlier values. The return below comes
        // before the insert, so a failing member is not stored.
        column_options_config options;
        if (auto ec = read_column_options(member.value(), options)) return ec;
        out.insert_or_assign(std::string(member.key()), std::move(options));
    }
    return {};
}

read_failure read_node_config(const js::value& document, node_config& config)
{
    read_failure f;
    const auto* o = document.if_object();
    if (!o) {
        f.code = error::expected_object;
        return f;
    }
    error_code ec;
    ec = read_section(ec, *o, "local", config.local, f);
    // Runs with the result of local: after a failure there global is left untouched, while
    // config.local may already be partly updated. A caller that needs all or nothing can read into
    // a copy of its configuration.
    ec = read_section(ec, *o, "global", config.global, f);
    f.code = ec;
    return f;
}

} // namespace zdr::config
