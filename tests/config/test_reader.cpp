/*
 * Checks how a parsed JSON document is read into the node configuration, and what is recorded when
 * reading stops. Every document goes through read_config, which starts from a new default
 * configuration, so no case sees values of an earlier one. Failures are judged mainly by three
 * things together: the error code, the dotted path of the configuration key, and the JSON value
 * held by that key. Further tests cover the order in which sections are read, the conversion of
 * numbers and texts, and the tiered_storage list and columns_options map in detail.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "tests/config/reading.hpp"
#include "zdr/json/error.hpp"

namespace {

using zdr::json::error;
using zdr::test::read_config;

// A document that fails: its code, path and recorded value (as JSON text).
struct failing_case {
    const char* document;
    error code;
    const char* path;
    // Parsed before it is compared, so spacing and number notation do not have to match the
    // document.
    const char* value;
};

// The path stops at the last named configuration key. A bad element inside a list is reported
// under the list's key with the whole list as the value: the 7 in bootstrapping_peers yields the
// path local.chord.bootstrapping_peers and both entries, with no index.
TEST(NodeConfigReader, FailuresNameTheFullKeyPathAndTheInnermostValue)
{
    // A root that is not an object has no key to name, so its path is empty and its recorded value
    // is null, not the root itself. The error tells which kind of member was being read: unsigned
    // members answer expected_number even for -1, while signed ones answer expected_integer, as
    // for 1.5. A list's error comes from its element, so a peer without a port gives
    // expected_endpoint and a number among the peers gives expected_string.
    const failing_case cases[] = {
        {"[]", error::expected_object, "", "null"},
        {"\"text\"", error::expected_object, "", "null"},
        {"5", error::expected_object, "", "null"},
        {R"({"local": 5})", error::expected_object, "local", "5"},
        {R"({"local": {"network": {"listen_on": 5}}})", error::expected_string, "local.network.listen_on", "5"},
        {R"({"local": {"network": {"listen_on": "nowhere"}}})", error::expected_endpoint, "local.network.listen_on",
         R"("nowhere")"},
        {R"({"local": {"chord": {"node_id": 3}}})", error::expected_string, "local.chord.node_id", "3"},
        {R"({"local": {"chord": {"node_id": "x-y"}}})", error::expected_id, "local.chord.node_id", R"("x-y")"},
        {R"({"local": {"chord": {"bootstrapping_peers": ["10.0.0.1:2836", 7]}}})", error::expected_string,
         "local.chord.bootstrapping_peers", R"(["10.0.0.1:2836",7])"},
        {R"({"local": {"chord": {"bootstrapping_peers": ["10.0.0.1"]}}})", error::expected_endpoint,
         "local.chord.bootstrapping_peers", R"(["10.0.0.1"])"},
        {R"({"local": {"logger": {"log_level": "verbose"}}})", error::expected_log_level, "local.logger.log_level",
         R"("verbose")"},
        {R"({"local": {"logger": {"log_directory": false}}})", error::expected_string, "local.logger.log_directory",
         "false"},
        {R"({"local": {"debug": []}})", error::expected_object, "local.debug", "[]"},
        {R"({"local": {"depot": null}})", error::expected_object, "local.depot", "null"},
        {R"({"local": {"depot": {"rocksdb": 5}}})", error::expected_object, "local.depot.rocksdb", "5"},
        {R"({"local": {"depot": {"rocksdb": {"threads": "4"}}}})", error::expected_number,
         "local.depot.rocksdb.threads", R"("4")"},
        {R"({"local": {"depot": {"rocksdb": {"max_open_files": -1}}}})", error::expected_number,
         "local.depot.rocksdb.max_open_files", "-1"},
        {R"({"local": {"depot": {"rocksdb": {"max_background_jobs": true}}}})", error::expected_integer,
         "local.depot.rocksdb.max_background_jobs", "true"},
        {R"({"local": {"depot": {"rocksdb": {"sync_every_write": 1}}}})", error::expected_boolean,
         "local.depot.rocksdb.sync_every_write", "1"},
        {R"({"local": {"depot": {"rocksdb": {"blob_garbage_collection_age_cutoff": "x"}}}})", error::expected_number,
         "local.depot.rocksdb.blob_garbage_collection_age_cutoff", R"("x")"},
        {R"({"local": {"depot": {"async_ts": {"pipelines": "1"}}}})", error::expected_number,
         "local.depot.async_ts.pipelines", R"("1")"},
        {R"({"local": {"depot": {"rocksdb": {"cloud": {"bucket": []}}}}})", error::expected_object,
         "local.depot.rocksdb.cloud.bucket", "[]"},
        {R"({"local": {"depot": {"rocksdb": {"cloud": {"aws": {"secret_key": 5}}}}}})", error::expected_string,
         "local.depot.rocksdb.cloud.aws.secret_key", "5"},
        {R"({"local": {"depot": {"rocksdb": {"cloud": {"constant_sst_file_size_in_sst_file_manager": 1.5}}}}})",
         error::expected_integer, "local.depot.rocksdb.cloud.constant_sst_file_size_in_sst_file_manager", "1.5E0"},
        {R"({"local": {"depot": {"rocksdb": {"cloud": {"number_objects_listed_in_one_iteration": -5}}}}})",
         error::expected_number, "local.depot.rocksdb.cloud.number_objects_listed_in_one_iteration", "-5"},
        {R"({"global": {"cluster": {"replication_factor": "3"}}})", error::expected_number,
         "global.cluster.replication_factor", R"("3")"},
        {R"({"global": {"cluster": {"storage_engine": null}}})", error::expected_string,
         "global.cluster.storage_engine", "null"},
        {R"({"global": {"security": {"user_list": []}}})", error::expected_string, "global.security.user_list", "[]"},
        {R"({"global": {"security": {"block_user_properties": [1]}}})", error::expected_object,
         "global.security.block_user_properties", "[1]"},
        {R"({"global": {"security": {"block_user_properties": [{"key": "a", "value": 2}]}}})", error::expected_string,
         "global.security.block_user_properties", R"([{"key":"a","value":2}])"},
        {R"({"global": 1})", error::expected_object, "global", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        const auto r = read_config(c.document);
        EXPECT_EQ(r.failure.code, c.code);
        EXPECT_EQ(r.failure.code.category(), zdr::json::json_category());
        EXPECT_EQ(r.failure.path, c.path);
        // A structural comparison: "1.5E0" parses to the same double as the 1.5 of the document.
        EXPECT_EQ(r.failure.value, boost::json::parse(c.value));
    }
}

// The first wrong key in reading order is reported, whatever the key order
// of the document; nothing after it is read.
TEST(NodeConfigReader, FirstFailureInReadingOrderWins)
{
    struct order_case {
        const char* document;
        const char* path;
    };
    // Each document holds two wrong keys, with the one read later written first. In the first row
    // global precedes local in the text, yet local.logger.log_level is reported because local is
    // read first. The rows also fix that root comes before wal, rocksdb before async_ts,
    // upload_file_check before bucket, and chord before debug. Reordering the reads in the reader
    // changes which mistake is reported.
    const order_case cases[] = {
        {R"({"global": {"cluster": {"replication_factor": "x"}}, "local": {"logger": {"log_level": 1}}})",
         "local.logger.log_level"},
        {R"({"local": {"depot": {"rocksdb": {"wal": 1, "root": 2}}}})", "local.depot.rocksdb.root"},
        {R"({"local": {"depot": {"async_ts": {"pipelines": "x"}, "rocksdb": {"sst_checksum_algorithm": 1}}}})",
         "local.depot.rocksdb.sst_checksum_algorithm"},
        {R"({"local": {"depot": {"rocksdb": {"cloud": {"bucket": 1, "upload_file_check": 1}}}}})",
         "local.depot.rocksdb.cloud.upload_file_check"},
        {R"({"local": {"debug": [], "chord": {"sync_before_join": 1}}})", "local.chord.sync_before_join"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        EXPECT_EQ(read_config(c.document).failure.path, c.path);
    }

    // Members before the failure hold their values; later ones keep defaults.
    const auto r = read_config(
        R"({"local": {"user": {"daemon": true}, "logger": {"log_level": 1}, "network": {"parallelism": 9}}})");
    // Within local, user is read before logger and network after it, so daemon is stored before
    // log_level stops the reading, and the 9 for parallelism never arrives. A caller that sees a
    // failure therefore holds a partly filled configuration.
    EXPECT_TRUE(r.config.local.user.daemon);
    EXPECT_EQ(r.config.local.network.parallelism, 0u);
}

TEST(NodeConfigReader, ValuesAreConvertedIntoTheStructure)
{
    // Integers too large for their member are cut to its width, not refused: 4294967299 is 2^32 +
    // 3 and leaves 3. Whole numbers written with a point or an exponent count as integers, so 4.0
    // gives 4 and 1e3 gives 1000.
    const auto r = read_config(R"({
        "local": {
            "depot": {"rocksdb": {"root": "/var/db", "max_subcompactions": 4.0, "max_background_compactions": -1,
                                  "max_background_jobs": 4294967299, "blob_garbage_collection_age_cutoff": 1,
                                  "storage_warning_level": 4294967386,
                                  "cloud": {"constant_sst_file_size_in_sst_file_manager": 1e3, "lock_mode": "x",
                                            "bucket": {"lock_mode": "anything"},
                                            "aws": {"region": "ignored", "secret_key": "s"}}},
                      "async_ts": {"pipelines": 65537}},
            "logger": {"log_level": "warning", "log_directory": "/var/log/zdr"},
            "network": {"parallelism": 65536, "connection_per_address_soft_limit": 4294967296,
                        "hi_partitions_count": 2.0, "listen_on": "192.168.1.2:1234"},
            "chord": {"node_id": "53a8e7cbfb16e009-7f2cec35713dbfa9-e11b12b843e2cc29-5715303dcb4d87b6",
                      "bootstrapping_peers": ["10.0.0.1:2836", "[fe80::1]:2837"]}
        },
        "global": {
            "cluster": {"replication_factor": 3, "storage_engine": "other"},
            "security": {"user_list": "/etc/users.json",
                         "block_user_properties": [{"key": "k1", "value": "v1"}, {"key": "k2"}]}
        }
    })");
    ASSERT_FALSE(r.failure.code) << r.failure.path;
    const auto& l = r.config.local;
    EXPECT_EQ(l.depot.rocksdb.root, "/var/db");
    EXPECT_EQ(l.depot.rocksdb.max_subcompactions, 4u);
    EXPECT_EQ(l.depot.rocksdb.max_background_compactions, -1);
    EXPECT_EQ(l.depot.rocksdb.max_background_jobs, 3);
    EXPECT_EQ(l.depot.rocksdb.blob_garbage_collection_age_cutoff, 1.0);
    EXPECT_EQ(l.depot.rocksdb.storage_warning_level, 90u);
    EXPECT_EQ(l.depot.rocksdb.cloud.constant_sst_file_size_in_sst_file_manager, 1000);
    // Only the bucket's own lock_mode counts; the one beside it in cloud is an unknown key. The
    // text is stored without being checked against a list of modes.
    EXPECT_EQ(l.depot.rocksdb.cloud.bucket.lock_mode, "anything");
    EXPECT_EQ(l.depot.rocksdb.cloud.aws.secret_key, "s");
    EXPECT_EQ(l.depot.async_ts.pipelines, 1u);
    EXPECT_EQ(l.logger.log_level, zdr::log::level::warning);
    EXPECT_EQ(l.logger.log_directory, "/var/log/zdr");
    EXPECT_EQ(l.network.parallelism, 0u);
    // 4294967296 is 2^32, whose low 32 bits are zero. The default is 256, so the 0 shows that the
    // value was read and wrapped.
    EXPECT_EQ(l.network.connection_per_address_soft_limit, 0u);
    EXPECT_EQ(l.network.hi_partitions_count, 2u);
    EXPECT_EQ(l.network.listen_on.port(), 1234);
    EXPECT_EQ(zdr::id_to_text(l.chord.node_id), "53a8e7cbfb16e009-7f2cec35713dbfa9-e11b12b843e2cc29-5715303dcb4d87b6");
    ASSERT_EQ(l.chord.bootstrapping_peers.size(), 2u);
    EXPECT_EQ(l.chord.bootstrapping_peers[0].address().to_string(), "10.0.0.1");
    EXPECT_EQ(l.chord.bootstrapping_peers[1].port(), 2837);
    EXPECT_EQ(r.config.global.cluster.replication_factor, 3u);
    EXPECT_EQ(r.config.global.cluster.storage_engine, "other");
    EXPECT_EQ(r.config.global.security.user_list, "/etc/users.json");
    ASSERT_EQ(r.config.global.security.block_user_properties.size(), 2u);
    EXPECT_EQ(r.config.global.security.block_user_properties[1].key, "k2");
    // The second entry has no value member, which is no failure; the text stays empty.
    EXPECT_EQ(r.config.global.security.block_user_properties[1].value, "");
}

TEST(NodeConfigReader, TieredStorageList)
{
    auto r = read_config(R"({"local": {"depot": {"rocksdb": {"tiered_storage": [{}, {"path": "/t", "size": 7}]}}}})");
    ASSERT_FALSE(r.failure.code);
    // Refers into r, so these checks have to come before r is assigned again.
    const auto& tiers = r.config.local.depot.rocksdb.tiered_storage;
    ASSERT_EQ(tiers.size(), 2u);
    // An empty object is a valid entry: it takes its place in the list with both members at their
    // defaults.
    EXPECT_TRUE(tiers[0].path.empty());
    EXPECT_EQ(tiers[0].size, 0u);
    EXPECT_EQ(tiers[1].path, "/t");
    EXPECT_EQ(tiers[1].size, 7u);

    // An empty array is accepted like a missing key, while null is refused in the cases below.
    r = read_config(R"({"local": {"depot": {"rocksdb": {"tiered_storage": []}}}})");
    EXPECT_TRUE(r.config.local.depot.rocksdb.tiered_storage.empty());

    // The path names the list without an index, and the value is the whole list, even when one
    // entry or a member of an entry is at fault. The error still comes from the innermost spot: a
    // size given as the text "1" is expected_number, not expected_object.
    const failing_case cases[] = {
        {R"({"local": {"depot": {"rocksdb": {"tiered_storage": {}}}}})", error::expected_array,
         "local.depot.rocksdb.tiered_storage", "{}"},
        {R"({"local": {"depot": {"rocksdb": {"tiered_storage": null}}}})", error::expected_array,
         "local.depot.rocksdb.tiered_storage", "null"},
        {R"({"local": {"depot": {"rocksdb": {"tiered_storage": [{}, 5]}}}})", error::expected_object,
         "local.depot.rocksdb.tiered_storage", "[{}, 5]"},
        {R"({"local": {"depot": {"rocksdb": {"tiered_storage": [{"size": "1"}]}}}})", error::expected_number,
         "local.depot.rocksdb.tiered_storage", R"([{"size": "1"}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        r = read_config(c.document);
        EXPECT_EQ(r.failure.code, c.code);
        EXPECT_EQ(r.failure.path, c.path);
        EXPECT_EQ(r.failure.value, boost::json::parse(c.value));
    }
}

TEST(NodeConfigReader, ColumnsOptionsMap)
{
    auto r =
        read_config(R"({"local": {"depot": {"rocksdb": {"columns_options": {"default": {"block_size": 4096}}}}}})");
    ASSERT_FALSE(r.failure.code);
    const auto& map = r.config.local.depot.rocksdb.columns_options;
    ASSERT_EQ(map.size(), 1u);
    // A single given option leaves the rest of the entry at its defaults, some of which are
    // checked below: 134217728 is 128 * 2^20 and 201326592 is 192 * 2^20.
    const auto& opts = map.at("default");
    EXPECT_EQ(opts.block_size, 4096u);
    EXPECT_EQ(opts.sst_partitioner_threshold, 134217728u);
    EXPECT_EQ(opts.target_file_size_base, 201326592u);
    EXPECT_TRUE(opts.level_compaction_dynamic_level_bytes);

    // Null is accepted for this map and means no entries, unlike for tiered_storage, where it
    // fails with expected_array.
    r = read_config(R"({"local": {"depot": {"rocksdb": {"columns_options": null}}}})");
    ASSERT_FALSE(r.failure.code);
    EXPECT_TRUE(r.config.local.depot.rocksdb.columns_options.empty());

    // Names read before a failing member stay; the failing one is not stored.
    r = read_config(R"({"local": {"depot": {"rocksdb": {"columns_options": {"a": {}, "b": 3, "c": {}}}}}})");
    // Members are read in document order: "a" is stored, 3 is not an object and stops the reading,
    // and "c" is never reached although it would be valid. The recorded value is the whole map, so
    // the entry at fault has to be found in it.
    EXPECT_EQ(r.failure.code, error::expected_object);
    EXPECT_EQ(r.failure.path, "local.depot.rocksdb.columns_options");
    EXPECT_EQ(r.failure.value, boost::json::parse(R"({"a": {}, "b": 3, "c": {}})"));
    const auto& partial = r.config.local.depot.rocksdb.columns_options;
    EXPECT_EQ(partial.size(), 1u);
    EXPECT_TRUE(partial.contains("a"));

    // Neither the name "x" nor the option inside it becomes part of the path, which ends at
    // columns_options. The code tells what was expected at the innermost value, for example
    // expected_number for a negative level.
    const failing_case cases[] = {
        {R"({"local": {"depot": {"rocksdb": {"columns_options": []}}}})", error::expected_object,
         "local.depot.rocksdb.columns_options", "[]"},
        {R"({"local": {"depot": {"rocksdb": {"columns_options": {"x": {"sst_partitioner_min_input_level": -1}}}}}})",
         error::expected_number, "local.depot.rocksdb.columns_options",
         R"({"x": {"sst_partitioner_min_input_level": -1}})"},
        {R"({"local": {"depot": {"rocksdb": {"columns_options": {"x": {"level_compaction_dynamic_level_bytes": "y"}}}}}})",
         error::expected_boolean, "local.depot.rocksdb.columns_options",
         R"({"x": {"level_compaction_dynamic_level_bytes": "y"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        r = read_config(c.document);
        EXPECT_EQ(r.failure.code, c.code);
        EXPECT_EQ(r.failure.path, c.path);
        EXPECT_EQ(r.failure.value, boost::json::parse(c.value));
    }
}

} // namespace
