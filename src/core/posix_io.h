#pragma once
// The few POSIX file calls the core makes, each retrying where the system asks for it, so the
// loops live in one place. System failures report through the return value and errno, never
// by throwing: callers decide what a failure means.
#include <spawn.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>

namespace mirandel::posix {

// open(2) with O_CLOEXEC added, so no descriptor leaks into a launched program; retried after
// EINTR. The descriptor, or -1 with errno set.
int open_file(const std::filesystem::path& path, int flags, mode_t mode = 0);

// Writes all `size` bytes at `data` to `fd`, continuing after short writes and EINTR. True
// when everything was written; false with errno set otherwise (EIO when write(2) stops making
// progress). Async-signal-safe: it calls only write(2), touches only errno, allocates nothing
// and takes no lock, so the crash log's fatal-signal handler may use it.
bool write_all(int fd, const void* data, size_t size) noexcept;

// Appends everything `fd` has left to `out`, continuing after EINTR. False with errno set
// when a read fails; `out` then holds what was read before.
bool read_all(int fd, std::string& out);

// Flushes `fd` to disk and closes it; the descriptor is closed in every case. False with the
// errno of the first failing call.
bool sync_and_close(int fd) noexcept;

// Flushes the folder `path` itself, so a rename or a new name in it survives a power cut.
// False with errno set when the folder cannot be opened or flushed.
bool sync_directory(const std::filesystem::path& path);

// Sets up spawn attributes for a child of its own: its own process group, default signal
// handling and an empty signal mask, so it neither inherits our signal set-up nor dies with
// a Ctrl-C aimed at us. The caller destroys them.
void init_own_group_spawn_attributes(posix_spawnattr_t& attributes);

}  // namespace mirandel::posix
