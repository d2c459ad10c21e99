// Precompiled header of the grammar translation units: Spirit Qi is by far
// the heaviest include of the code base.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/spirit/include/qi.hpp>
#include <fmt/format.h>
