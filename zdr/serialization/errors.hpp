// Error codes of the wire codecs: values of the library's serialization,
// protocol and crypto categories (zdr/sys/error_categories.hpp), carried as
// boost::system::error_code like every other error inside the library.
#pragma once

#include <boost/system/error_code.hpp>

#include "zdr/util/error_categories.hpp"

namespace zdr::serialization {
using error_code = boost::system::error_code;
} // namespace zdr::serialization
