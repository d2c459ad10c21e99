// Precompiled header of the test executables: the standard, test framework
// and formatting headers that nearly every test unit includes. Only outside
// headers belong here, so that a change to the library rebuilds no more than
// before. Keep it lean: a header read by few units costs every other unit
// time for the declarations it drags in (Asio, oneTBB and Boost.JSON made
// small units slower than without a precompiled header).
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>
