#pragma once
// The one-time move of the data folder from where earlier versions kept it
// (legacy_data_directory()) to where it belongs (preferred_data_directory()), done at start-up
// by the desktop program and the headless driver before they take their locks on the folder.
#include <filesystem>
#include <string>

namespace mirandel::shell {

enum class DataFolderMove {
  NotNeeded,   // no old folder (or LOCALAPPDATA chose the folder)
  Moved,       // renamed in one step; the old place is gone
  NewExists,   // both exist: the new one is used, the old one left alone
  InUse,       // a running instance holds the old folder, which stays in use for now
  Impossible,  // the rename failed (another file system, permissions, ...): the old one stays in use
};

struct DataFolderMoveOutcome {
  DataFolderMove result = DataFolderMove::NotNeeded;
  std::string warning;  // for the log when the old folder was left where it is; else empty
};

// Renames `old_folder` to `new_folder` when only the old one exists and no instance holds it
// (its instance.lock is held exclusively during the rename). Never copies, so the data is
// either wholly at the new place or wholly at the old one, and never replaces anything at the
// new place.
DataFolderMoveOutcome move_data_folder(const std::filesystem::path& old_folder,
                                       const std::filesystem::path& new_folder);

// move_data_folder from the legacy place to the preferred one, as the environment names them.
DataFolderMoveOutcome move_legacy_data_folder();

}  // namespace mirandel::shell
