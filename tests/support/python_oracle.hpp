// Runs a Python script kept beside a test, the test's independent oracle:
// `input` goes to its standard input, its standard output comes back as
// lines. The input file is named after the running test and the process, so
// tests run in parallel never read each other's input.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zdr::test {

// `script` is relative to the source tree, e.g. "tests/aggregation/kernel_oracle.py".
inline std::vector<std::string> run_python_oracle(std::string_view script, const std::string& input)
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string in_path =
        ::testing::TempDir() + fmt::format("oracle_{}_{}_{}.txt", test != nullptr ? test->test_suite_name() : "",
                                           test != nullptr ? test->name() : "", ::getpid());
    std::ofstream(in_path) << input;
    const std::string command = fmt::format("/usr/bin/python3 {}/{} < {}", ZDR_SOURCE_DIR, script, in_path);
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return {};
    std::string output;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, p)) > 0;) output.append(chunk, n);
    ::pclose(p);
    std::remove(in_path.c_str());
    std::vector<std::string> lines;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

} // namespace zdr::test
