/*
 * Pins the values a node configuration holds when nothing sets them, so an accidental change of a
 * default fails here. Two tests take the full path of parsing JSON text and reading it over a
 * default configuration, then check the failure record before the members; the third asks
 * construct() for a configuration without any JSON. Expected values are literals, except for the
 * thread counts, which follow the processor count of the machine running the test.
 */
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include "tests/config/reading.hpp"
#include "zdr/config/node_config.hpp"

namespace {

using zdr::config::tcp_endpoint;

// Builds the expected endpoint from address and port, so a comparison against it checks both parts
// at once.
tcp_endpoint loopback(unsigned short port) { return {boost::asio::ip::make_address("127.0.0.1"), port}; }

TEST(NodeConfigDefaults, EmptyDocumentKeepsEveryDefault)
{
    auto r = zdr::test::read_config("{}");
    // A set code ends the test here, because the member checks below would say nothing about
    // defaults after a failed read.
    ASSERT_FALSE(r.failure.code);
    EXPECT_TRUE(r.failure.path.empty());
    EXPECT_TRUE(r.failure.value.is_null());

    const auto& l = r.config.local;
    const auto& rdb = l.depot.rocksdb;
    EXPECT_EQ(rdb.root, "db");
    EXPECT_TRUE(rdb.tiered_storage.empty());
    EXPECT_TRUE(rdb.wal.empty());
    EXPECT_EQ(rdb.compaction, "leveled");
    EXPECT_EQ(rdb.cloud.provider, "none");
    EXPECT_TRUE(rdb.cloud.create_bucket_if_missing);
    EXPECT_EQ(rdb.cloud.number_objects_listed_in_one_iteration, 5000u);
    EXPECT_EQ(rdb.cloud.constant_sst_file_size_in_sst_file_manager, -1);
    EXPECT_TRUE(rdb.cloud.ssl_verify);
    EXPECT_EQ(rdb.cloud.bucket.source_bucket, "zdr.db.test.bucket");
    EXPECT_EQ(rdb.cloud.bucket.destination_bucket, "zdr.db.test.bucket");
    EXPECT_EQ(rdb.cloud.bucket.lock_mode, "strict");
    EXPECT_TRUE(rdb.cloud.aws.use_instance_auth);
    EXPECT_TRUE(rdb.cloud.aws.access_key_id.empty());
    EXPECT_TRUE(rdb.cloud.aws.secret_key.empty());
    EXPECT_EQ(rdb.cloud.aws.s3_client_max_connections, 256u);
    EXPECT_EQ(rdb.cloud.aws.transfer_manager_threads, 8u);
    // 8 * 2^20; the other large sizes of this section are powers of two as well: 268435456 is 2^28
    // and 1073741824 is 2^30.
    EXPECT_EQ(rdb.cloud.aws.transfer_manager_buffer_size, 8388608u);
    EXPECT_EQ(rdb.cloud.aws.clients_count, 1u);
    EXPECT_EQ(rdb.cloud.aws.checksum_algorithm, "crc32c");
    EXPECT_EQ(rdb.blob_file_size, 268435456u);
    EXPECT_DOUBLE_EQ(rdb.blob_garbage_collection_age_cutoff, 0.25);
    EXPECT_EQ(rdb.storage_warning_level, 90u);
    EXPECT_EQ(rdb.max_total_wal_size, 1073741824u);
    EXPECT_EQ(rdb.max_background_compactions, -1);
    EXPECT_EQ(rdb.max_background_flushes, 1);
    EXPECT_EQ(rdb.bottommost_compression, "zstd");
    EXPECT_EQ(rdb.keep_log_file_num, 20u);
    EXPECT_TRUE(rdb.columns_options.empty());
    EXPECT_EQ(rdb.sst_checksum_algorithm, "not_set");

    // These three defaults depend on the machine, so the expectation is worked out from the same
    // processor count: 4 processors give 2, 1 and 3, while 8 already counts as not small and gives
    // 4, 2 and 6.
    const bool small = zdr::config::logical_processors() < 8;
    EXPECT_EQ(rdb.threads, small ? 2u : 4u);
    EXPECT_EQ(rdb.hi_threads, small ? 1u : 2u);
    EXPECT_EQ(rdb.max_background_jobs, small ? 3 : 6);

    EXPECT_EQ(l.depot.async_ts.pipelines, 1u);
    EXPECT_EQ(l.depot.async_ts.pipeline_buffer_size, 1073741824u);
    EXPECT_EQ(l.depot.async_ts.flush_deadline, 4000u);
    EXPECT_FALSE(l.user.daemon);
    EXPECT_EQ(l.limiter.max_trim_queue_length, 10000000u);
    EXPECT_EQ(l.limiter.lru2_shard_count, 8u);
    EXPECT_EQ(l.logger.log_level, zdr::log::level::info);
    EXPECT_EQ(l.logger.flush_interval, 3000u);
    EXPECT_TRUE(l.logger.log_to_console);
    EXPECT_EQ(l.network.hi_partitions_count, 2u);
    EXPECT_EQ(l.network.idle_timeout, 900000u);
    EXPECT_EQ(l.network.client_timeout, 300000u);
    EXPECT_EQ(l.network.max_in_buffer_size, 134217728u);
    // The listening and advertised endpoints share one default port, while the firehose endpoint
    // has its own.
    EXPECT_EQ(l.network.listen_on, loopback(2836));
    EXPECT_EQ(l.network.advertise_as, loopback(2836));
    EXPECT_EQ(l.network.firehose_endpoint, loopback(3836));
    EXPECT_EQ(l.network.connection_per_address_soft_limit, 256u);
    EXPECT_TRUE(l.network.new_version_check);
    EXPECT_TRUE(l.chord.node_id.is_zero());
    EXPECT_TRUE(l.chord.bootstrapping_peers.empty());
    EXPECT_EQ(l.chord.min_stabilization_interval, 100u);
    EXPECT_EQ(l.chord.max_stabilization_interval, 60000u);
    EXPECT_EQ(l.debug.log_small_append_percentage, 0u);

    const auto& g = r.config.global;
    EXPECT_EQ(g.cluster.storage_engine, "rocksdb");
    EXPECT_EQ(g.cluster.replication_factor, 1u);
    EXPECT_EQ(g.cluster.max_versions, 3u);
    EXPECT_EQ(g.cluster.acl_cache_size, 100000u);
    EXPECT_EQ(g.cluster.persisted_firehose_shard_size, 3600000u);
    EXPECT_FALSE(g.security.enabled);
    EXPECT_FALSE(g.security.encrypt_traffic);
    EXPECT_TRUE(g.security.block_user_properties.empty());
}

// Present but empty sections, and unknown keys at every level, change nothing.
TEST(NodeConfigDefaults, EmptySectionsAndUnknownKeysKeepDefaults)
{
    // Two keys differ from known ones only in case. If keys were matched without regard to case,
    // "Local": 5 would fail as a section that is not an object and "Enabled": true would switch
    // security on.
    auto r = zdr::test::read_config(R"({
        "Local": 5, "extra": [1, 2],
        "local": {"network": {}, "depot": {"rocksdb": {"cloud": {}, "nope": "x"}, "async_ts": {}},
                  "chord": {"unknown": null}},
        "global": {"cluster": {}, "security": {"Enabled": true}}
    })");
    ASSERT_FALSE(r.failure.code) << r.failure.path;
    EXPECT_EQ(r.config.local.network.listen_on, loopback(2836));
    EXPECT_EQ(r.config.local.network.firehose_endpoint, loopback(3836));
    EXPECT_EQ(r.config.local.depot.rocksdb.cloud.bucket.lock_mode, "strict");
    EXPECT_FALSE(r.config.global.security.enabled);
}

// Samples one local and one global member to show that construct() agrees with what reading an
// empty document yields.
TEST(NodeConfigDefaults, ConstructGivesDefaults)
{
    const auto c = zdr::config::node_configuration::construct();
    EXPECT_EQ(c.local.network.listen_on, loopback(2836));
    EXPECT_EQ(c.global.cluster.storage_engine, "rocksdb");
}

} // namespace
