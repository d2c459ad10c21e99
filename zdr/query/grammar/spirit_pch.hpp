// Precompiled header of the grammar translation units: Spirit Qi is by far
// the heaviest include of the code base.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// g++ 12 at -O3 reports the move of a rule's parser binder inside boost::function as
// uninitialised: a false positive in Boost's own code, silenced for this header only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <boost/spirit/include/qi.hpp>
#pragma GCC diagnostic pop
#include <fmt/format.h>
