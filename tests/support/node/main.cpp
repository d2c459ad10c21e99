// zdr_test_node: a ring of node doubles on loopback, for demos and hand tests.
//
//   zdr_test_node [--count N | --ports P1,P2,...] [--secure]
//                 [--cluster-key FILE] [--user NAME:FILE]... [--row-counts]
//
// --secure turns the handshake and sealed traffic on. Without --cluster-key
// a cluster key pair is generated; without --user a user "test" with a
// generated key pair is created. Key files hold one key text ("S..." for a
// secret key, "P..." for a public key). Generated keys are printed, so that
// a client can be given them. The program runs until SIGINT or SIGTERM.
// With --row-counts it then prints, for every table the ring holds, a line
// "<table> <rows>" with the committed rows of all nodes, and a line
// "snapshot <name>" for every order-book snapshot blob.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <boost/program_options.hpp>
#include <fmt/format.h>
#include <sodium.h>

#include "tests/support/node/entry_store.hpp"
#include "tests/support/node/node_server.hpp"
#include "tests/support/node/ops_push.hpp"
#include "tests/support/node/table_store.hpp"
#include "zdr/network/endpoint.hpp"
#include "zdr/protocol/key_text.hpp"

namespace po = boost::program_options;
using namespace zdr::test::node;

namespace {

// Reads the whole file and strips line ends and spaces from its end only, so a key saved as
// "S...\r\n" reaches the key parser as "S...".
std::string read_text(const std::string& path)
{
    std::ifstream in{path};
    if (!in) throw std::runtime_error(fmt::format("cannot read {}", path));
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

// Keeps the order given, so the first port belongs to node 0. An item without a leading number
// makes std::stoul throw, which main reports like its other errors. An empty text gives no ports.
std::vector<std::uint16_t> parse_ports(const std::string& text)
{
    std::vector<std::uint16_t> ports;
    std::stringstream s{text};
    std::string item;
    while (std::getline(s, item, ',')) {
        const unsigned long port = std::stoul(item);
        // Checked before the narrowing cast, which would turn 65536 into 0.
        if (port > 65535) throw std::runtime_error(fmt::format("invalid port {}", item));
        ports.push_back(static_cast<std::uint16_t>(port));
    }
    return ports;
}

// Reads the stores of the nodes directly, without sending requests. The names go through a set
// first, so a table held by several nodes is printed once and the lines come out sorted.
void print_row_counts(node_cluster& cluster)
{
    std::set<std::string> tables;
    for (std::size_t i = 0; i < cluster.size(); ++i)
        for (std::string& name : table_names(cluster.node(i).core())) tables.insert(std::move(name));
    for (const std::string& table : tables) {
        // Rows of one table can lie on several nodes: 3 on node 0 and 4 on node 1 print as 7.
        std::size_t rows = 0;
        for (std::size_t i = 0; i < cluster.size(); ++i) rows += pushed_rows(cluster.node(i).core(), table).size();
        std::cout << table << ' ' << rows << '\n';
    }
    std::set<std::string> snapshots;
    // A snapshot is recognised by its entry type together with "/snap_" anywhere in its name.
    for (std::size_t i = 0; i < cluster.size(); ++i)
        for (const entry& e : cluster.node(i).core().state<entry_store>().select([](const entry& e) {
                 return e.type == entry_type::blob && e.name.find("/snap_") != std::string::npos;
             }))
            snapshots.insert(e.name);
    for (const std::string& name : snapshots) std::cout << "snapshot " << name << '\n';
    std::cout << std::flush;
}

} // namespace

int main(int argc, char** argv)
{
    // Failures are thrown as exceptions from here on, so bad options, unreadable files and
    // start-up errors share one exit: a message on stderr and status 1.
    try {
        po::options_description desc{"zdr_test_node options"};
        desc.add_options()("help,h", "show this help")("count", po::value<std::size_t>()->default_value(1),
                                                       "number of nodes (ports chosen freely)")(
            "ports", po::value<std::string>(), "comma-separated ports, one node each")(
            "secure", "require the handshake and seal the traffic")("cluster-key", po::value<std::string>(),
                                                                    "file holding the cluster secret key text (S...)")(
            "user", po::value<std::vector<std::string>>(), "NAME:FILE, FILE holding the user's public key (P...)")(
            "row-counts", "at exit, print the rows of every table and the snapshot blobs");
        po::variables_map vm;
        po::store(po::parse_command_line(argc, argv, desc), vm);
        po::notify(vm);
        if (vm.count("help")) {
            std::cout << desc << '\n';
            return 0;
        }
        // Must come before any key is generated or parsed. sodium_init returns 1 when the library
        // is already initialised, so only a negative result is a failure.
        if (sodium_init() < 0) throw std::runtime_error("cannot initialise libsodium");

        node_options options;
        options.count = vm["count"].as<std::size_t>();
        if (vm.count("ports")) {
            options.ports = parse_ports(vm["ports"].as<std::string>());
            // The port list overrides --count: three ports with --count 5 start three nodes.
            options.count = options.ports.size();
        }
        if (vm.count("secure")) {
            // A complete set of credentials is generated first, and the options then replace parts
            // of it. A run with only --user therefore still has a generated cluster key.
            test_credentials generated = test_credentials::generate();
            options.security = generated.node_side();
            zdr::crypto::key_pair cluster;
            if (vm.count("cluster-key")) {
                // The key parsers return something that tests true on failure, so the throw
                // belongs to the true branch.
                if (zdr::crypto::parse_secret_key(cluster, read_text(vm["cluster-key"].as<std::string>())))
                    throw std::runtime_error("the cluster key file holds no secret key text");
                options.security.cluster_secret_key = cluster.secret_bytes;
                options.security.cluster_public_key = cluster.public_bytes;
            } else {
                cluster.secret_bytes = generated.cluster_secret_key;
                cluster.public_bytes = generated.cluster_public_key;
                // No parser ran on this path, so both halves of the key pair are marked present by
                // hand before the pair is formatted below.
                cluster.secret_present = cluster.public_present = true;
            }
            std::cout << "cluster public key: " << zdr::crypto::format_public_key(cluster) << '\n';
            if (vm.count("user")) {
                // The generated user goes as soon as one is named, leaving just the users from the
                // command line.
                options.security.users.clear();
                for (const std::string& user_entry : vm["user"].as<std::vector<std::string>>()) {
                    // Splits at the first colon, so a path may contain colons but a name may not:
                    // "ann:keys/a:b" is user "ann" with file "keys/a:b".
                    const auto colon = user_entry.find(':');
                    if (colon == std::string::npos) throw std::runtime_error("--user takes NAME:FILE");
                    zdr::crypto::public_key key;
                    if (zdr::crypto::parse_public_key(key, read_text(user_entry.substr(colon + 1))))
                        throw std::runtime_error(
                            fmt::format("no public key text for user {}", user_entry.substr(0, colon)));
                    options.security.users.push_back({user_entry.substr(0, colon), key.bytes});
                }
            } else {
                // Printed only when no user was given, since a client would otherwise have no way
                // to learn the generated secret key.
                std::cout << "user: " << generated.user_name << '\n'
                          << "user secret key: " << generated.user_secret_key_text() << '\n';
            }
        }

        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        // The signals are blocked before the cluster exists because threads inherit the mask of
        // their creator. A thread started without it could take SIGINT with the default action and
        // end the process before the counts are printed. A signal that arrives during start-up
        // stays pending, and sigwait then returns at once.
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);

        node_cluster cluster{options};
        for (std::size_t i = 0; i < cluster.size(); ++i)
            std::cout << "node " << i << " listening on "
                      << zdr::network::endpoint_to_string(cluster.node(i).endpoint()) << " id "
                      << zdr::id_to_text(cluster.ring()[i].node.id) << '\n';
        // Flushed before the wait, so that a script reading through a pipe sees the addresses
        // while the program runs.
        std::cout << std::flush;

        int received = 0;
        sigwait(&signals, &received);
        // Stopping comes before counting, so the counts are taken once the nodes have finished
        // serving. The cluster object itself lives on, which keeps its stores readable.
        cluster.stop();
        if (vm.count("row-counts")) print_row_counts(cluster);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "zdr_test_node: " << e.what() << '\n';
        return 1;
    }
}
