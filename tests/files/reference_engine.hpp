// The tests' reference engine: SQL run by the pinned in-memory analytical
// engine of tests/support/duckdb (installed by scripts/install-deps), its
// rows tab-separated, NULL for null. Tests that need it skip when it is not
// installed.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace test_files_support {

inline bool reference_engine_installed()
{
    const std::filesystem::path dir = std::filesystem::path{ZDR_SOURCE_DIR} / "tests/support/duckdb";
    return std::filesystem::exists(dir / "node_modules/@duckdb/node-api") && std::filesystem::exists("/usr/bin/node");
}

// Rows printed by the engine for `sql`, or nothing when it failed.
inline std::optional<std::vector<std::string>> reference_rows(const std::string& sql)
{
    const auto dir = std::filesystem::temp_directory_path();
    const auto script = dir / ("zdr_files_sql_" + std::to_string(::getpid()) + ".sql");
    {
        std::ofstream out{script};
        out << sql;
    }
    // The engine is a program of its own: a library preloaded into the test
    // (the allocator routing of ThreadSanitizer runs, itself built with the
    // sanitizer) is not loaded into it, where it makes the engine crash.
    const std::string command = "/usr/bin/env -u LD_PRELOAD /usr/bin/node '" + std::string{ZDR_SOURCE_DIR} +
                                "/tests/support/duckdb/sql.js' < '" + script.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string text;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
    const int rc = ::pclose(pipe);
    std::filesystem::remove(script);
    if (rc != 0) return std::nullopt;
    std::vector<std::string> rows;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lf = text.find('\n', at);
        rows.push_back(text.substr(at, lf == std::string::npos ? std::string::npos : lf - at));
        if (lf == std::string::npos) break;
        at = lf + 1;
    }
    return rows;
}

// A directory of its own under the temporary directory, removed at the end.
class scratch_dir {
public:
    scratch_dir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zdr_files_XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~scratch_dir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    [[nodiscard]] std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

} // namespace test_files_support
