// Output files of the writers: written under a temporary name in the
// target's directory and renamed over the target when complete, so that a
// failure never leaves a partial file in its place. A target that exists
// and is not a regular file (a directory, a FIFO, a device) is refused.
//
// The temporary is "<target>.tmp-<pid>-XXXXXX", <pid> the writing process,
// which holds an exclusive lock (flock) on it while it writes. A process
// killed while writing leaves its temporary behind; the next write to the
// same target removes such leftovers: those whose process no longer exists
// (kill(pid, 0) fails with ESRCH) and whose lock nobody holds. A temporary
// of a live process, of this process (another thread may be writing it) or
// of another target is never touched.
#pragma once

#include <cstddef>
#include <string>

#include "zdr/files/status.hpp"

namespace zdr::files {

status open_temporary_beside(const std::string& target, int& fd, std::string& temp_path);
// Removes the leftovers of dead writers of `target` (see above); returns how
// many it removed. open_temporary_beside calls it first.
std::size_t remove_dead_temporaries(const std::string& target) noexcept;
// Closes fd and renames the temporary over the target; on failure the
// temporary is removed.
status finish_temporary(int fd, const std::string& temp_path, const std::string& target);
// One write of everything, retrying short writes and interruptions.
bool write_whole(int fd, const void* data, std::size_t size) noexcept;

} // namespace zdr::files
