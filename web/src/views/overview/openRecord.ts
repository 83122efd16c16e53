// Opening a global search result: the overview selects the result's project and course and
// asks the learning space for the tab (and the note) that shows it.
import { reactive } from "vue";
import type { GlobalSearchResult } from "../../api/records";
import { selectCourse, workspace } from "../../state/workspace";

export type RecordTab = "files" | "notes" | "research";

export const recordRequest = reactive({ serial: 0, tab: "" as RecordTab | "", courseId: "", noteTitle: "" });

const TAB_OF: Record<GlobalSearchResult["kind"], RecordTab> = {
  paper: "research",
  research_task: "research",
  evidence: "research",
  note: "notes",
  file: "files",
};

export function openResult(result: GlobalSearchResult): void {
  const project = workspace.projects.find((p) => p.id === result.project_id);
  const wanted = "course_id" in result && result.course_id ? result.course_id : "";
  const courseId = wanted && project?.courses.some((c) => c.id === wanted) ? wanted : project?.courses[0]?.id ?? "";
  selectCourse(result.project_id, courseId);
  recordRequest.tab = TAB_OF[result.kind];
  recordRequest.courseId = courseId;
  recordRequest.noteTitle = result.kind === "note" ? result.title.replace(/^笔记：/, "") : "";
  recordRequest.serial += 1;
}

// The note the last opened result names in this course, handed out once.
export function takeRequestedNote(courseId: string): string {
  if (!recordRequest.noteTitle || recordRequest.courseId !== courseId) return "";
  const title = recordRequest.noteTitle;
  recordRequest.noteTitle = "";
  return title;
}
