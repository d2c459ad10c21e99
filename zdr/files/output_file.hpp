// Output files of the writers: written under a temporary name in the
// target's directory and renamed over the target when complete, so that a
// failure never leaves a partial file in its place. A target that exists
// and is not a regular file (a directory, a FIFO, a device) is refused.
#pragma once

#include <cstddef>
#include <string>

#include "zdr/files/status.hpp"

namespace zdr::files {

status open_temporary_beside(const std::string& target, int& fd, std::string& temp_path);
// Closes fd and renames the temporary over the target; on failure the
// temporary is removed.
status finish_temporary(int fd, const std::string& temp_path, const std::string& target);
// One write of everything, retrying short writes and interruptions.
bool write_whole(int fd, const void* data, std::size_t size) noexcept;

} // namespace zdr::files
