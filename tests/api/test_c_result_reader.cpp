// A C program reads a SELECT's result through the public header alone:
// c_result_reader.c (C11) against a ring of node doubles exits 0 when every
// cell it read holds the value it pushed.
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/node_ring.hpp"

namespace test_c_result_reader {

namespace {

TEST(CResultReader, ReadsEveryCellTypeOfASelect)
{
    zdr::test::node_ring ring;
    // The ring serves on its own threads while this one waits for the program.
    const std::string command = fmt::format("{} '{}'", ZDR_C_RESULT_READER, ring.uri());
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "c_result_reader printed what differed";
}

} // namespace

} // namespace test_c_result_reader
