#pragma once
// Keeps two programs from working on one data folder at once. Every instance reads, changes
// and writes whole files under its own in-process locks, so two of them side by side would
// lose each other's changes. The locks are advisory file locks, released by the system when
// the process ends, however it ends. A lock that cannot be taken for any other reason (a
// lock file that cannot be opened, a file system without locks) refuses the start: without
// it nothing would keep a second writer out.
#include <filesystem>

namespace mirandel::shell {

// What the desktop program and the headless driver tell the user when the lock cannot be taken.
inline constexpr const char* LOCK_UNAVAILABLE_MESSAGE = "无法锁定数据目录，请检查权限后重试";
// The file in the data folder that the desktop program holds exclusively and drivers shared.
inline constexpr const char* INSTANCE_LOCK_FILE = "instance.lock";

enum class InstanceLock { Acquired, AlreadyRunning, Unavailable };
// Taken by the desktop program for its whole life. AlreadyRunning when another desktop
// program or a headless call already works on the folder.
InstanceLock acquire_single_instance(const std::filesystem::path& data_dir);

enum class DriverLock { Acquired, DesktopRunning, Unavailable };
// Taken by the headless driver before its first call: refuses while the desktop program
// runs on the folder, and waits for another headless driver to finish.
DriverLock acquire_driver_lock(const std::filesystem::path& data_dir);

}  // namespace mirandel::shell
