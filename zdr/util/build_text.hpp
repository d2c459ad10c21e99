// Descriptions of this build of the library, as reported to the cluster.
#pragma once

#include <string>

namespace zdr::util {

// "{major}.{minor}.{patch} {version} {build}", e.g. "0.1.0 0.1.0 1a2b3c4d5e6f Jan  5 2025".
[[nodiscard]] std::string version_text();

// "{architecture} {processor generation} 64-bit", e.g. "x86_64 x86-64-v3 64-bit".
[[nodiscard]] std::string target_text();

} // namespace zdr::util
