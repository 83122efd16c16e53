#pragma once
// What every command that drives the API shares.
#include <memory>

#include "shell/desktop_api.h"

namespace mirandel::cli {

// Takes the driver lock on the data folder for the rest of the process's life (ends the
// process with 3 while the desktop program holds the folder, 4 when the lock cannot be
// taken; waits while another driver holds it), logs to the folder's app.log, then builds the
// API on that folder. The caller attaches its window.
std::shared_ptr<shell::DesktopApi> open_driver_api();

}  // namespace mirandel::cli
