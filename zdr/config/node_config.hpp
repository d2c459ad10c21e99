// The configuration document that a node returns on request, as a tree of
// plain structures. Every member bears the name of its key in the document
// and holds its default until the reader (zdr/config/reader.hpp) overwrites
// it; members are declared in reading order, which decides which failure is
// reported when several keys are wrong.
//
// The client acts only on local.chord.bootstrapping_peers; everything else is
// read to validate the reply and dropped with the structure. The duration-like
// numbers are stored unchanged (the node's units, milliseconds).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "zdr/log/log.hpp"
#include "zdr/util/id.hpp"

namespace zdr::config {

using tcp_endpoint = boost::asio::ip::tcp::endpoint;

// ---- local.depot -----------------------------------------------------------

struct tiered_storage_config {
    std::filesystem::path path;
    std::uint64_t size = 0;
};

struct column_options_config {
    std::uint64_t sst_partitioner_threshold = 134217728; // 2^27
    std::uint32_t sst_partitioner_min_input_level = 0;
    std::uint64_t target_file_size_base = 201326592;    // 3 x 2^26
    std::uint64_t max_bytes_for_level_base = 268435456; // 2^28
    bool level_compaction_dynamic_level_bytes = true;
    std::uint64_t table_mem_budget = 1073741824; // 2^30
    std::uint64_t block_cache_size = 134217728;  // 2^27
    std::uint64_t block_size = 65536;
    std::string additional_options;
    std::string block_based_table_options;
};

struct bucket_config {
    std::string source_bucket = "zdr.db.test.bucket";
    std::string destination_bucket = "zdr.db.test.bucket";
    std::string path_prefix;
    std::string region;
    std::string lock_mode = "strict";
};

// Holds credentials (access_key_id, secret_key, encryption_key_id): never log
// these members nor the JSON values they are read from.
struct aws_config {
    bool use_instance_auth = true;
    std::string access_key_id;
    std::string secret_key;
    std::filesystem::path config_file;
    std::string config_file_section;
    std::uint32_t s3_client_max_connections = 256;
    bool use_transfer_manager = false;
    std::uint64_t transfer_manager_threads = 8;
    std::uint64_t transfer_manager_buffer_size = 8388608; // 2^23
    std::string encryption_key_id;
    std::string endpoint_override;
    std::uint32_t clients_count = 1;
    std::string checksum_algorithm = "crc32c";
};

struct cloud_config {
    std::string provider = "none";
    std::uint64_t local_sst_cache_size = 0;
    bool create_bucket_if_missing = true;
    std::uint64_t request_timeout = 0;
    std::uint32_t number_objects_listed_in_one_iteration = 5000;
    std::int64_t constant_sst_file_size_in_sst_file_manager = -1;
    bool ssl_verify = true;
    std::filesystem::path ssl_ca_certificate;
    bool upload_file_check = false;
    bucket_config bucket;
    aws_config aws;
};

// Processors reported by the system, as the processor-dependent defaults of
// rocksdb_config see it when constructed.
[[nodiscard]] unsigned logical_processors() noexcept;

struct rocksdb_config {
    rocksdb_config();

    std::filesystem::path root = "db";
    std::vector<tiered_storage_config> tiered_storage;
    std::filesystem::path wal;
    std::string compaction = "leveled";
    cloud_config cloud;
    bool enable_blob_storage = false;
    std::uint64_t min_blob_size = 4096;
    std::uint64_t blob_file_size = 268435456; // 2^28
    bool enable_blob_garbage_collection = true;
    double blob_garbage_collection_age_cutoff = 0.25;
    bool sync_every_write = false;
    bool disable_manifest_sync = false;
    std::uint64_t max_bytes = 0;
    std::uint32_t storage_warning_level = 90;
    std::uint64_t storage_warning_interval = 3600000;
    bool disable_wal = false;
    bool direct_read = false;
    bool direct_write = false;
    bool read_only = false;
    bool create_if_missing = true;
    bool disable_auto_compaction = false;
    std::uint64_t max_total_wal_size = 1073741824; // 2^30
    std::uint32_t threads;                         // 2 below 8 processors, else 4
    std::uint32_t hi_threads;                      // 1 below 8 processors, else 2
    std::uint64_t table_mem_budget = 1073741824;   // 2^30
    std::uint64_t write_buffer_manager_size = 0;
    std::uint64_t write_cache_size = 134217728; // 2^27
    std::int32_t max_background_jobs;           // 3 below 8 processors, else 6
    std::int32_t max_background_compactions = -1;
    std::uint32_t max_subcompactions = 1;
    std::int32_t max_background_flushes = 1;
    std::uint32_t max_open_files = 0;
    std::uint64_t rate_limit = 0;
    std::filesystem::path persistent_cache_path;
    std::uint64_t persistent_cache_size = 0;
    bool persistent_cache_nvme_optimization = false;
    bool paranoid_checks = true;
    bool paranoid_file_checks = false;
    std::string bottommost_compression = "zstd";
    bool level_compaction_dynamic_level_bytes = true;
    std::uint64_t max_log_file_size = 134217728; // 2^27
    std::uint64_t log_file_time_to_roll = 86400000;
    std::uint32_t keep_log_file_num = 20;
    std::uint64_t sync_period_with_master_db = 1800000;
    std::string additional_options;
    // Ordered by name, byte by byte.
    std::map<std::string, column_options_config> columns_options;
    std::string sst_checksum_algorithm = "not_set";
};

struct async_ts_config {
    std::uint16_t pipelines = 1;
    std::uint64_t pipeline_buffer_size = 1073741824; // 2^30
    std::uint64_t flush_deadline = 4000;
};

struct depot_config {
    rocksdb_config rocksdb;
    async_ts_config async_ts;
};

// ---- the other sections of local ------------------------------------------

struct user_config {
    bool daemon = false;
};

struct limiter_config {
    std::uint64_t max_bytes_soft = 0;
    std::uint64_t max_bytes_hard = 0;
    std::uint16_t max_bytes_soft_percentage = 0;
    std::uint16_t max_bytes_hard_percentage = 0;
    std::uint16_t soft_eviction_intensity = 0;
    bool tbb_use_huge_pages = false;
    std::uint64_t tbb_huge_threshold = 0;
    std::uint64_t tbb_soft_limit = 0;
    std::uint64_t max_trim_queue_length = 10000000;
    std::uint64_t max_table_rows_per_shard = 0;
    std::uint64_t memory_statistics_refresh = 0;
    std::uint16_t lru2_shard_count = 8;
};

struct logger_config {
    zdr::log::level log_level = zdr::log::level::info;
    std::uint64_t flush_interval = 3000;
    std::filesystem::path log_directory;
    bool log_to_console = true;
    bool log_to_syslog = false;
    bool json_file_output = false;
};

struct network_config {
    network_config();

    std::uint16_t parallelism = 0;
    std::uint32_t server_sessions = 0;
    std::uint32_t total_server_sessions = 0;
    std::uint16_t partitions_count = 0;
    std::uint16_t hi_partitions_count = 2;
    std::uint16_t threads_per_partition = 0;
    std::uint64_t idle_timeout = 900000;
    std::uint64_t client_timeout = 300000;
    std::uint64_t max_in_buffer_size = 134217728;  // 128 MiB
    std::uint64_t max_out_buffer_size = 134217728; // 128 MiB
    tcp_endpoint listen_on;                        // 127.0.0.1:2836
    tcp_endpoint advertise_as;                     // 127.0.0.1:2836
    std::uint16_t firehose_publishing_threads = 1;
    tcp_endpoint firehose_endpoint; // 127.0.0.1:3836
    bool profile_performance = false;
    std::uint64_t log_slow_operation_ms = 0;
    bool new_version_check = true;
    std::uint32_t connection_per_address_soft_limit = 256;
};

struct chord_config {
    zdr::id node_id;
    bool no_stabilization = false;
    std::vector<tcp_endpoint> bootstrapping_peers;
    std::uint64_t min_stabilization_interval = 100;
    std::uint64_t max_stabilization_interval = 60000;
    bool sync_before_join = false;
};

struct debug_config {
    std::uint16_t log_small_append_percentage = 0;
};

struct local_config {
    depot_config depot;
    user_config user;
    limiter_config limiter;
    logger_config logger;
    network_config network;
    chord_config chord;
    debug_config debug;
};

// ---- global ----------------------------------------------------------------

struct cluster_config {
    std::string storage_engine = "rocksdb";
    bool enable_statistics = true;
    std::uint64_t statistics_refresh_interval = 5000;
    std::uint32_t replication_factor = 1;
    std::uint16_t max_versions = 3;
    std::uint64_t max_transaction_duration = 15000;
    std::uint64_t acl_cache_duration = 60000;
    std::uint64_t acl_cache_size = 100000;
    bool enable_remote_acl_fetch = true;
    std::string persisted_firehose;
    std::uint64_t persisted_firehose_shard_size = 3600000;
    bool publish_firehose = false;
    bool enable_replication = true;
    bool enable_micro_index_acceleration = true;
};

struct user_property {
    std::string key;
    std::string value;
};

struct security_config {
    bool enable_stop = false;
    bool enable_purge_all = false;
    bool enabled = false;
    bool encrypt_traffic = false;
    std::filesystem::path cluster_private_file;
    std::filesystem::path user_list;
    std::filesystem::path user_list_backup_path;
    std::vector<user_property> block_user_properties;
};

struct global_config {
    cluster_config cluster;
    security_config security;
};

struct node_config {
    local_config local;
    global_config global;
};

// A configuration holding every default, the state the reader starts from.
struct node_configuration {
    [[nodiscard]] static node_config construct() { return node_config{}; }
};

} // namespace zdr::config
