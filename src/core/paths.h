#pragma once
// Where the program keeps its data and finds its own resource files and helper programs.
#include <filesystem>
#include <vector>

namespace mirandel {

// The per-user data folder. "KorvaneDesktop" in LOCALAPPDATA when that is set (scripts and
// tests isolate a run so); otherwise "KorvaneDesktop" in $XDG_DATA_HOME, else in
// ~/.local/share. While only the folder of earlier versions exists (legacy_data_directory())
// that one is used as it is: it is moved once at start-up (shell/data_folder_move.h), and
// until that succeeds every program, the AI service included, keeps working on it. Not
// created here; each writer creates it when it first writes.
std::filesystem::path data_directory();

// Where earlier versions kept the data: "KorvaneDesktop" in AppData/Local under the home
// folder. Empty when LOCALAPPDATA is set, since that choice replaces the whole rule.
std::filesystem::path legacy_data_directory();

// Where the data folder belongs today (data_directory() less the legacy fallback).
std::filesystem::path preferred_data_directory();

// The folder holding web/index.html and VERSION.txt: MIRANDEL_ROOT when set; for an installed
// program (<prefix>/bin or <prefix>/libexec/mirandel) <prefix>/share/mirandel; for a program
// in the build tree its own folder when the build put the page there, else the source tree;
// for any other program its own folder.
std::filesystem::path program_root();

// Folders that may hold the helper programs (MirandelBackend, mirandel-parse-child), in the
// order they are tried: the executable's own folder, then <prefix>/libexec/mirandel for a
// program in <prefix>/bin.
std::vector<std::filesystem::path> helper_program_directories();

}  // namespace mirandel
