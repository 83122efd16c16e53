#pragma once
// Keeps two programs from working on one data folder at once. Every instance reads, changes
// and writes whole files under its own in-process locks, so two of them side by side would
// lose each other's changes. The locks are advisory file locks, released by the system when
// the process ends, however it ends.
#include <filesystem>

namespace mirandel::shell {

// Taken by the desktop program for its whole life. False when another desktop program or a
// headless call already works on the folder.
bool acquire_single_instance(const std::filesystem::path& data_dir);

enum class DriverLock { Acquired, DesktopRunning };
// Taken by the headless driver before its first call: refuses while the desktop program
// runs on the folder, and waits for another headless driver to finish.
DriverLock acquire_driver_lock(const std::filesystem::path& data_dir);

}  // namespace mirandel::shell
