// Course files and folders. A course never works on the user's own file: adding copies it into
// the course's managed folder ("Courses/<course id>" beside workspace.json) and remembers where
// it came from; folders are real directories there and the unsorted area holds files that are
// in no folder. Every directory name and id is checked before it becomes part of a path, so no
// record, however edited, can steer a disk step outside the course's own folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <utf8proc.h>

#include <cstdlib>
#include <unordered_set>

#include "core/errors.h"
#include "core/ids.h"
#include "core/private_folder.h"
#include "core/text.h"
#include "workspace/workspace_store.h"
#include "workspace/workspace_store_internal.h"

namespace mirandel::workspace {

namespace {

// Tried index by index; a folder that answers "exists" to every name (unreadable) must not
// loop for ever.
constexpr int MAX_UNIQUE_INDEX = 100000;

// A name that denotes exactly one entry inside its parent directory.
bool is_plain_component(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

bool is_link(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::symlink;
}

bool is_existing_file(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

// The absolute path with every existing link resolved, or nothing when it cannot be resolved.
std::optional<fs::path> resolve(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return std::nullopt;
  fs::path resolved = fs::weakly_canonical(absolute, ec);
  if (ec) return std::nullopt;
  return resolved;
}

// True when `path` lies strictly inside `root`; both already resolved. Linux file systems
// tell letter case apart, so the comparison is exact.
bool lies_inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return p != path.end();
}

bool is_managed(const std::string& path, const std::optional<fs::path>& root) {
  if (path.empty() || !root) return false;
  auto resolved_path = resolve(path);
  auto resolved_root = resolve(*root);
  return resolved_path && resolved_root && lies_inside(*resolved_path, *resolved_root);
}

// The file's own name when free in `dir`, else "{stem} ({index}){suffix}" for the first free
// index from 2.
std::optional<fs::path> unique_destination(const fs::path& dir, const std::string& name) {
  fs::path candidate = dir / name;
  if (!entry_exists(candidate)) return candidate;
  fs::path as_path(name);
  std::string stem = as_path.stem().string();
  std::string suffix = as_path.extension().string();
  for (int index = 2; index <= MAX_UNIQUE_INDEX; ++index) {
    candidate = dir / (stem + " (" + std::to_string(index) + ")" + suffix);
    if (!entry_exists(candidate)) return candidate;
  }
  return std::nullopt;
}

// Copies contents, the owner's read and write bits (the copy is private like everything in the
// data folder) and access and modification times.
bool copy_with_metadata(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  if (!fs::copy_file(source, target, fs::copy_options::none, ec)) {
    // Remove a half-written copy, never a file that was already there.
    std::error_code ignored;
    if (ec != std::errc::file_exists) fs::remove(target, ignored);
    return false;
  }
  struct stat info {};
  if (::stat(source.c_str(), &info) == 0) {
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    ::utimensat(AT_FDCWD, target.c_str(), times, 0);
    fs::permissions(target, static_cast<fs::perms>(info.st_mode & PRIVATE_FILE_MODE), ec);
  }
  return true;
}

// Moves `source` into `dir` under a unique name; the new place, or nothing when it failed.
std::optional<fs::path> move_into(const fs::path& source, const fs::path& dir) {
  std::error_code ec;
  create_private_directories(dir, ec);
  if (ec) return std::nullopt;
  auto target = unique_destination(dir, source.filename().string());
  if (!target) return std::nullopt;
  fs::rename(source, *target, ec);
  if (ec) return std::nullopt;
  return target;
}

// Moves a file that does not already lie directly in `dir` into it under a unique name; the
// new place, or nothing when it stayed where it was.
std::optional<fs::path> move_unless_there(const fs::path& source, const fs::path& dir) {
  auto parent = resolve(source.parent_path());
  auto destination = resolve(dir);
  if (parent && destination && *parent == *destination) return std::nullopt;
  return move_into(source, dir);
}

// Copies `source` into `dir` under a unique name; the copy, or nothing when it failed.
std::optional<fs::path> copy_into(const fs::path& source, const fs::path& dir) {
  std::error_code ec;
  create_private_directories(dir, ec);
  if (ec) return std::nullopt;
  auto target = unique_destination(dir, source.filename().string());
  if (!target || !copy_with_metadata(source, *target)) return std::nullopt;
  return target;
}

// Puts a file moved by this change back where it was, for a change that was not saved.
void move_back(const fs::path& moved, const fs::path& original) {
  std::error_code ec;
  if (!entry_exists(original)) fs::rename(moved, original, ec);
}

// Deletes a file or link at `path`; never a directory. Failures are ignored.
void remove_file(const std::string& path) {
  if (path.empty()) return;
  std::error_code ec;
  fs::file_type type = fs::symlink_status(path, ec).type();
  if (type == fs::file_type::directory || type == fs::file_type::not_found) return;
  fs::remove(path, ec);
}

std::string lower_case(const std::string& value) {
  std::u32string cps = text::decode(value);
  for (char32_t& cp : cps) cp = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp)));
  return text::encode(cps);
}

std::string expand_home(const std::string& path) {
  if (path.empty() || path[0] != '~' || (path.size() > 1 && path[1] != '/')) return path;
  const char* home = std::getenv("HOME");
  if (!home || !*home) return path;
  return std::string(home) + path.substr(1);
}

// The folder record with the id, or nullptr; a course without folders keeps having none.
Json* find_folder(Json& course, const std::string& folder_id) {
  if (!course.contains("folders") || !course["folders"].is_array()) return nullptr;
  return WorkspaceStoreInternals::find_course_record(course, "folders", folder_id);
}

bool folder_name_taken(Json& course, const std::string& name) {
  if (!course.contains("folders") || !course["folders"].is_array()) return false;
  std::string folded = text::casefold(name);
  for (const Json& folder : course["folders"]) {
    if (folder.is_object() && text::casefold(WorkspaceStoreInternals::field_text(folder, "name")) == folded)
      return true;
  }
  return false;
}

// The directory of a folder called `name`, or nothing when that name cannot be a directory of
// its own in the course root: not one plain component, the unsorted area's own name (which
// would alias the unsorted copies), or a link that could lead anywhere.
std::optional<fs::path> folder_directory(const std::optional<fs::path>& root, const std::string& name) {
  if (!root || !is_plain_component(name) || name == WorkspaceStore::UNSORTED_DIRECTORY) return std::nullopt;
  fs::path dir = *root / name;
  if (is_link(dir)) return std::nullopt;
  return dir;
}

std::optional<fs::path> unsorted_directory(const std::optional<fs::path>& root) {
  if (!root) return std::nullopt;
  fs::path dir = *root / WorkspaceStore::UNSORTED_DIRECTORY;
  if (is_link(dir)) return std::nullopt;
  return dir;
}

// The resolved path and original path of every course file in the document.
std::unordered_set<std::string> named_paths(const Json& doc) {
  std::unordered_set<std::string> named;
  auto add = [&named](const std::string& path) {
    if (path.empty()) return;
    if (auto resolved = resolve(path)) named.insert(resolved->string());
  };
  for (const Json& project : doc) {
    if (!project.is_object() || !project.contains("courses") || !project["courses"].is_array()) continue;
    for (const Json& course : project["courses"]) {
      if (!course.is_object() || !course.contains("files") || !course["files"].is_array()) continue;
      for (const Json& file : course["files"]) {
        add(WorkspaceStoreInternals::field_text(file, "path"));
        add(WorkspaceStoreInternals::field_text(file, "original_path"));
      }
    }
  }
  return named;
}

// Deletes everything inside `dir` (links themselves, never their targets) except what a record
// names, then `dir` itself when it ended up empty. Failures are ignored.
void remove_unnamed(const fs::path& dir, const std::unordered_set<std::string>& named) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& entry = it->path();
    auto resolved = resolve(entry);
    if (!resolved || named.count(resolved->string())) continue;
    std::error_code entry_ec;
    if (it->symlink_status(entry_ec).type() == fs::file_type::directory) {
      remove_unnamed(entry, named);
    } else {
      fs::remove(entry, entry_ec);
    }
  }
  fs::remove(dir, ec);  // fails, as wanted, while anything is left inside
}

}  // namespace

std::optional<fs::path> WorkspaceStore::_course_root(const Json& course) const {
  std::string course_id = _field_text(course, "id");
  if (course_id.empty())
    course_id = "unknown";
  else if (!is_record_id(course_id))
    return std::nullopt;
  std::error_code ec;
  fs::path data_folder = fs::absolute(path_, ec).parent_path();
  if (ec) return std::nullopt;
  return data_folder / "Courses" / course_id;
}

int WorkspaceStore::add_files(const std::string& project_id, const std::string& course_id,
                              const std::vector<std::string>& paths, const std::optional<std::string>& folder_id) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Json doc = _read();
  Json& project = _project(doc, project_id);
  Json& course = _course(project, course_id);

  std::unordered_set<std::string> known;
  Json& files = _course_list(course, "files");
  for (const Json& file : files) {
    known.insert(_field_text(file, "path"));
    known.insert(_field_text(file, "original_path"));
  }

  std::optional<fs::path> root = _course_root(course);
  Json* folder = folder_id ? find_folder(course, *folder_id) : nullptr;
  std::optional<fs::path> destination =
      folder ? folder_directory(root, _field_text(*folder, "name")) : unsorted_directory(root);

  int added = 0;
  std::string now = _now();
  DiskSteps steps;
  for (const std::string& given : paths) {
    if (text::trim(given).empty()) continue;
    std::string source = expand_home(given);
    if (known.count(source) || !is_existing_file(source) || !destination) continue;
    auto copy = copy_into(source, *destination);
    if (!copy) continue;
    steps.undo_on_failure([copy = copy->string()] { remove_file(copy); });
    std::error_code ec;
    std::uintmax_t size = fs::file_size(*copy, ec);
    std::string suffix = fs::path(source).extension().string();
    Json record = Json::object();
    record["id"] = new_id();
    record["name"] = fs::path(source).filename().string();
    record["path"] = copy->string();
    record["original_path"] = source;
    record["extension"] = suffix.size() > 1 ? lower_case(suffix.substr(1)) : "file";
    record["size"] = ec ? Json(nullptr) : Json(size);
    record["ai_status"] = "未解析";
    record["added_at"] = now;
    record["folder_id"] = folder ? Json(*folder_id) : Json(nullptr);
    files.push_back(std::move(record));
    known.insert(copy->string());
    ++added;
  }
  if (added > 0) {
    _touch(project, course, now);
    try {
      _write(doc);
    } catch (...) {
      // Copies no saved record names would only fill the course folder.
      steps.undo();
      throw;
    }
  }
  return added;
}

std::string WorkspaceStore::create_folder(const std::string& project_id, const std::string& course_id,
                                          const Json& name_value) {
  std::string id = new_id();
  _change_on_disk([&](Json& doc, DiskSteps& steps) {
    Json& project = _project(doc, project_id);
    Json& course = _course(project, course_id);
    std::string name = text::trim(json_text(name_value));
    if (name.empty()) throw ValidationError("文件夹名称不能为空");
    if (folder_name_taken(course, name)) throw ValidationError("已存在同名文件夹");
    auto dir = folder_directory(_course_root(course), name);
    std::error_code ec;
    if (dir && create_private_directories(*dir, ec))
      steps.undo_on_failure([dir = *dir] {
        std::error_code ignored;
        fs::remove(dir, ignored);  // only while still empty
      });
    if (!dir || ec || !fs::is_directory(*dir)) throw ValidationError("无法在磁盘创建文件夹");

    std::string now = _now();
    Json folder = Json::object();
    folder["id"] = id;
    folder["name"] = name;
    folder["path"] = dir->string();
    folder["created_at"] = now;
    folder["updated_at"] = now;
    _course_list(course, "folders").push_back(std::move(folder));
    _touch(project, course, now);
  });
  return id;
}

void WorkspaceStore::rename_folder(const std::string& project_id, const std::string& course_id,
                                   const std::string& folder_id, const Json& name_value) {
  std::string name = text::trim(json_text(name_value));
  if (name.empty()) throw ValidationError("文件夹名称不能为空");
  _change_on_disk([&](Json& doc, DiskSteps& steps) {
    Json& project = _project(doc, project_id);
    Json& course = _course(project, course_id);
    if (folder_name_taken(course, name)) throw ValidationError("已存在同名文件夹");
    Json& folder = _course_record(course, "folders", folder_id, "找不到该文件夹");

    std::optional<fs::path> root = _course_root(course);
    auto new_dir = folder_directory(root, name);
    if (!new_dir) throw ValidationError("无法在磁盘重命名文件夹：文件夹名称无效");
    // An old name that cannot be a directory of its own names nothing the program may touch.
    auto old_dir = folder_directory(root, _field_text(folder, "name"));
    if (old_dir && *old_dir != *new_dir) {
      std::error_code ec;
      if (fs::exists(*old_dir, ec)) {
        if (entry_exists(*new_dir)) throw ValidationError("无法在磁盘重命名文件夹：目标位置已有同名文件或文件夹");
        fs::rename(*old_dir, *new_dir, ec);
        if (ec) throw ValidationError("无法在磁盘重命名文件夹：" + ec.message());
        steps.undo_on_failure([from = *new_dir, to = *old_dir] { move_back(from, to); });
      }
      std::string prefix = old_dir->string() + "/";
      for (Json& file : _course_list(course, "files")) {
        if (!file.is_object() || _field_text(file, "folder_id") != folder_id) continue;
        std::string path = _field_text(file, "path");
        if (path.compare(0, prefix.size(), prefix) == 0)
          file["path"] = (*new_dir / path.substr(prefix.size())).string();
      }
    }
    std::string now = _now();
    folder["name"] = name;
    folder["path"] = new_dir->string();
    folder["updated_at"] = now;
    _touch(project, course, now);
  });
}

void WorkspaceStore::delete_folder(const std::string& project_id, const std::string& course_id,
                                   const std::string& folder_id) {
  _change_on_disk([&](Json& doc, DiskSteps& steps) {
    Json& project = _project(doc, project_id);
    Json& course = _course(project, course_id);
    Json& folder = _course_record(course, "folders", folder_id, "找不到该文件夹");
    std::string folder_name = _field_text(folder, "name");
    _remove_course_record(course, "folders", folder);

    std::optional<fs::path> root = _course_root(course);
    std::optional<fs::path> unsorted = unsorted_directory(root);
    for (Json& file : _course_list(course, "files")) {
      if (!file.is_object() || _field_text(file, "folder_id") != folder_id) continue;
      file["folder_id"] = nullptr;
      std::string path = _field_text(file, "path");
      if (!unsorted || !is_existing_file(path) || !is_managed(path, root)) continue;
      if (auto moved = move_unless_there(path, *unsorted)) {
        file["path"] = moved->string();
        steps.undo_on_failure([moved = *moved, path] { move_back(moved, path); });
      }
    }

    // A file whose move failed is still named by its record and must survive, as must anything
    // another record points into; only what nothing names goes with the directory, and only
    // once the document no longer names the folder.
    if (auto dir = folder_directory(root, folder_name)) {
      steps.after_save([dir = *dir, &doc] {
        std::error_code ec;
        if (fs::is_directory(dir, ec)) remove_unnamed(dir, named_paths(doc));
      });
    }
    _touch(project, course, _now());
  });
}

void WorkspaceStore::move_file_to_folder(const std::string& project_id, const std::string& course_id,
                                         const std::string& file_id, const std::optional<std::string>& folder_id) {
  _change_on_disk([&](Json& doc, DiskSteps& steps) {
    Json& project = _project(doc, project_id);
    Json& course = _course(project, course_id);
    Json& file = _course_record(course, "files", file_id, "找不到该文件");
    Json* folder = nullptr;
    if (folder_id) {
      folder = find_folder(course, *folder_id);
      if (!folder) throw ValidationError("找不到该文件夹");
    }

    std::optional<fs::path> root = _course_root(course);
    std::optional<fs::path> destination =
        folder ? folder_directory(root, _field_text(*folder, "name")) : unsorted_directory(root);
    std::string path = _field_text(file, "path");
    bool linked_to_user_file = _field_text(file, "original_path").empty();
    if (destination && is_existing_file(path)) {
      if (!is_managed(path, root)) {
        // The user's own file is only ever copied, never moved; a record that already has a
        // managed copy elsewhere keeps pointing where it points.
        if (linked_to_user_file) {
          if (auto copy = copy_into(path, *destination)) {
            file["path"] = copy->string();
            file["original_path"] = path;
            steps.undo_on_failure([copy = copy->string()] { remove_file(copy); });
          }
        }
      } else if (auto moved = move_unless_there(path, *destination)) {
        file["path"] = moved->string();
        steps.undo_on_failure([moved = *moved, path] { move_back(moved, path); });
      }
    }
    std::string now = _now();
    file["folder_id"] = folder_id ? Json(*folder_id) : Json(nullptr);
    _touch(project, course, now);
  });
}

void WorkspaceStore::delete_file(const std::string& project_id, const std::string& course_id,
                                 const std::string& file_id) {
  // The record goes first: should the save fail, the files are all still there.
  _change_on_disk([&](Json& doc, DiskSteps& steps) {
    Json& project = _project(doc, project_id);
    Json& course = _course(project, course_id);
    Json& file = _course_record(course, "files", file_id, "找不到该课程文件，请刷新后重试");
    std::string path = _field_text(file, "path");
    std::string original_path = _field_text(file, "original_path");
    bool remove_copy = !path.empty() && (original_path.empty() || is_managed(path, _course_root(course)));
    steps.after_save([this, path, original_path, remove_copy, file_id] {
      if (remove_copy) remove_file(path);
      if (!original_path.empty() && original_path != path) remove_file(original_path);
      _delete_extraction(file_id);
    });
    _remove_course_record(course, "files", file);
    _touch(project, course, _now());
  });
}

void WorkspaceStore::unlink_file(const std::string& project_id, const std::string& course_id,
                                 const std::string& file_id) {
  _change_on_disk([&](Json& doc, DiskSteps& steps) {
    Json& project = _project(doc, project_id);
    Json& course = _course(project, course_id);
    Json& file = _course_record(course, "files", file_id, "找不到该课程文件，请刷新后重试");
    std::string path = _field_text(file, "path");
    bool managed = is_managed(path, _course_root(course));
    steps.after_save([this, path, managed, file_id] {
      if (managed) remove_file(path);
      _delete_extraction(file_id);
    });
    _remove_course_record(course, "files", file);
    _touch(project, course, _now());
  });
}

}  // namespace mirandel::workspace
