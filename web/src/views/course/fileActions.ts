// What the two actions that read course files left to show: one file's extraction, and the
// AI sort of the unsorted files.
import type { Course, CourseFile, Folder } from "../../api/records";
import { objects } from "../../lib/values";

// How the last extraction of a file went, in the native side's words.
export interface ParseResult {
  ok: boolean;
  message: string;
}

export interface SortOutcome {
  // Names of the folders the sort made, in the course's order.
  folders: string[];
  // Each file that changed folder, with the name of the folder it is in now.
  moves: { file: string; folder: string }[];
}

// Read from the course before and after the sort: its answer only counts the moved files, and
// the person wants to see which went where.
export function sortOutcome(before: Course, after: Course): SortOutcome {
  const had = new Set(objects<Folder>(before.folders).map((f) => f.id));
  const folderName = new Map(objects<Folder>(after.folders).map((f) => [f.id, f.name]));
  const wasIn = new Map(objects<CourseFile>(before.files).map((f) => [f.id, f.folder_id ?? ""]));
  const folders = objects<Folder>(after.folders)
    .filter((f) => !had.has(f.id))
    .map((f) => f.name);
  const moves: SortOutcome["moves"] = [];
  for (const file of objects<CourseFile>(after.files)) {
    const now = file.folder_id ?? "";
    const folder = folderName.get(now);
    if (folder === undefined || !wasIn.has(file.id) || wasIn.get(file.id) === now) continue;
    moves.push({ file: file.name || "未命名文件", folder });
  }
  return { folders, moves };
}
