// The zdr_crypto_feed program: version, help and start-up failures, run as a
// child process and judged by its output streams and exit status.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "apps/crypto_feed/crypto_feed_application.hpp"
#include "apps/crypto_feed/version_info.hpp"

namespace {

namespace fs = std::filesystem;

struct outcome {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// A file that cannot be opened yields an empty string: inserting its buffer adds no characters and
// only sets the string stream's fail bit.
std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string quoted(const std::string& s)
{
    std::string q = "'";
    // Inside single quotes the shell takes everything literally except the quote itself, so each
    // one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string{"'\\''"} : std::string(1, c);
    return q + "'";
}

// Runs the program through the shell and collects both streams from temporary files. `args` is
// pasted in unquoted, so a caller must quote what the shell would interpret; `env` goes in front,
// where NAME=value is an assignment for this command alone.
outcome run_program(const std::string& args, const std::string& env = "")
{
    const auto dir = fs::temp_directory_path();
    // The process id keeps test processes running side by side apart. Calls within one process
    // reuse the same two names, so they must not overlap.
    const auto tag = std::to_string(::getpid());
    const fs::path out = dir / ("zdr_feed_out_" + tag), err = dir / ("zdr_feed_err_" + tag);
    const std::string cmd =
        env + " " + quoted(ZDR_CRYPTO_FEED_EXE) + " " + args + " >" + quoted(out) + " 2>" + quoted(err) + " </dev/null";
    const int status = std::system(cmd.c_str());
    // A child ended by a signal has no exit status and gives -1, which no test here expects. The
    // braces evaluate from left to right and read both files before they are removed below.
    outcome o{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
    fs::remove(out);
    fs::remove(err);
    return o;
}

std::string version_block()
{
    std::ostringstream s;
    zdr::print_version_info(zdr::application_title, s);
    return s.str();
}

// Builds the expected text from the application's own option description, so adding an option
// needs no change here. It cannot notice an option that is missing from both sides; the literal
// texts in HelpListsTheOptions do that.
std::string help_text()
{
    zdr::crypto_feed_application app;
    std::ostringstream s;
    s << app.option_description();
    return version_block() + "\n" + s.str() + "\n";
}

TEST(FeedCommandLine, VersionWinsWhereverItStands)
{
    // The last two cases are command lines that would otherwise be refused, an option without its
    // value and an unknown option: asking for the version still gives status 0 and an empty error
    // stream.
    for (const char* args : {"--version", "-v", "-h -v", "--product --version", "--bogus -v"}) {
        SCOPED_TRACE(args);
        const auto o = run_program(args);
        EXPECT_EQ(o.exit_code, 0);
        EXPECT_EQ(o.out, version_block() + "\n");
        EXPECT_EQ(o.err, "");
    }
    const auto v = version_block();
    EXPECT_TRUE(v.starts_with("\nzandora crypto feed handler version: ")) << v;
    for (const char* line : {"\nbuild: ", "\ndate: ", "\n\ntarget: ", "\ncompiler: ", "\n\nbuild type: ", "\ncpu: ",
                             "\nmemory allocator: "})
        EXPECT_NE(v.find(line), std::string::npos) << line;
}

TEST(FeedCommandLine, HelpListsTheOptions)
{
    for (const char* args : {"--help", "-h", "--help-hidden", "--bogus --help"}) {
        SCOPED_TRACE(args);
        const auto o = run_program(args);
        EXPECT_EQ(o.exit_code, 0);
        EXPECT_EQ(o.out, help_text());
        EXPECT_EQ(o.err, "");
    }
    const auto h = help_text();
    for (const char* text :
         {"-h [ --help ]", "Display this help information.", "-v [ --version ]", "Display version information.",
          "-c [ --config ] arg", "--url arg", "--exchange arg", "--product arg", "--load-snapshot arg"})
        EXPECT_NE(h.find(text), std::string::npos) << text;
}

TEST(FeedCommandLine, StartUpFailuresGoToStandardError)
{
    const fs::path settings = fs::temp_directory_path() / ("zdr_feed_cli_" + std::to_string(::getpid()) + ".json");
    struct failure {
        const char* settings; // null: no settings file
        const char* args;
        std::string message;
    };
    // Each case holds one fault. "[]" is well-formed JSON of the wrong kind, while the push_delay
    // text breaks off before its value, so they take different error paths. The product with a
    // semicolon is quoted for the shell, which would otherwise end the command there.
    const failure cases[] = {
        {nullptr, "--bogus", "unrecognised option '--bogus'"},
        {nullptr, "--load-snapshot", "the required argument for option '--load-snapshot' is missing"},
        {nullptr, "-c /nonexistent/zdr.json",
         "cannot load configuration file: /nonexistent/zdr.json: Bad file descriptor"},
        {"[]", "", "cannot load configuration file: " + settings.string() + ": Expected a JSON object"},
        {"{\"push_delay\":", "", "cannot load configuration file: " + settings.string() + ": Invalid argument"},
        {R"({"capture_ticker":"yes"})", "",
         "cannot load configuration file: " + settings.string() + ": Expected a boolean"},
        {R"({"capture_orders":false,"capture_ticker":false,"capture_trades":false})", "", "no capture configured"},
        {R"({"handshake_timeout":0})", "", "invalid handshake timeout value"},
        {R"({"push_mode":"truncate"})", "", "invalid push mode"},
        {nullptr, "--product 'BTC;USD'",
         "invalid product \"BTC;USD\": a product name holds only letters, digits and '-'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::string args = c.args;
        if (c.settings) {
            // Truncating removes the previous case's text. The stream is a temporary, closed at
            // the end of this statement, so the whole text is on disk before the child reads it.
            std::ofstream{settings, std::ios::binary | std::ios::trunc} << c.settings;
            args += " -c " + quoted(settings);
        }
        const auto o = run_program(args);
        EXPECT_EQ(o.exit_code, 1);
        EXPECT_EQ(o.err, "Invalid command line: " + c.message + "\n");
        EXPECT_EQ(o.out, help_text());
    }
    fs::remove(settings);
}

TEST(FeedCommandLine, RunFailuresEndWithStatusOneAndTheirLogLine)
{
    // No product: the run refuses to start; the message goes to the log (standard output).
    const auto no_product = run_program("--exchange coinbase");
    EXPECT_EQ(no_product.exit_code, 1);
    EXPECT_NE(no_product.out.find("panic\texception caught: please specify a product"), std::string::npos)
        << no_product.out;
    // This run names a product, and the one above names the supported exchange, so each has a
    // single fault and the expected message does not depend on which check comes first.
    const auto other_exchange = run_program("--exchange kraken --product BTC-USD");
    EXPECT_EQ(other_exchange.exit_code, 1);
    EXPECT_NE(other_exchange.out.find("exception caught: only the coinbase exchange is supported at the moment"),
              std::string::npos)
        << other_exchange.out;
}

} // namespace
