#pragma once
// The data folder holds the user's course material, notes, transcripts and keys: it is the
// owner's alone, folders 0700 and files 0600, whoever's umask the program inherited.
#include <filesystem>
#include <system_error>

namespace mirandel {

inline constexpr unsigned PRIVATE_FILE_MODE = 0600;
inline constexpr unsigned PRIVATE_FOLDER_MODE = 0700;

// Creates `folder` and each missing parent, the new ones readable by the owner only; true when
// `folder` itself was created. Sets `ec` when it fails; an existing folder is left as it is.
bool create_private_directories(const std::filesystem::path& folder, std::error_code& ec);

// Narrows `folder` and everything below it (never following a link) to the owner: folders to
// 0700, files to 0600 at most; `folder` itself last, so that an interrupted walk leaves it as
// wide as before. Files an older build or another umask left readable by others become
// private. A failure is logged, never thrown: the program still works with the wider modes.
void narrow_to_owner(const std::filesystem::path& folder);

// The data folder, created private when missing, and narrowed when it exists wider than
// owner-only (a private one is left as it is, so a start does not walk the whole folder).
void secure_data_directory();

}  // namespace mirandel
