// What the project's research views share: the labels of task statuses and evidence scopes,
// the papers and notes a piece of evidence may cite, and how a chosen paper becomes a
// reference the native side keeps.
import type {
  Course,
  EvidenceInput,
  EvidenceScope,
  PaperRef,
  Project,
  ResearchStatus,
  SavedPaper,
} from "../../api/records";
import { collapse, objects, text } from "../../lib/values";

export const RESEARCH_STATUSES: { key: ResearchStatus; label: string }[] = [
  { key: "active", label: "进行中" },
  { key: "paused", label: "已暂停" },
  { key: "completed", label: "已完成" },
  { key: "archived", label: "已归档" },
];

export function researchStatusLabel(key: unknown): string {
  return RESEARCH_STATUSES.find((s) => s.key === key)?.label ?? "进行中";
}

export const EVIDENCE_SCOPES: { key: EvidenceScope; label: string }[] = [
  { key: "abstract", label: "摘要" },
  { key: "fulltext", label: "全文" },
  { key: "course_file", label: "课程文件" },
  { key: "note", label: "笔记" },
];

export function scopeLabel(key: unknown): string {
  return EVIDENCE_SCOPES.find((s) => s.key === key)?.label ?? "摘要";
}

export function savedPapers(project: Project): SavedPaper[] {
  return objects<SavedPaper>(project.papers);
}

export function paperTitle(paper: { title?: unknown }): string {
  return collapse(paper.title) || "（无题名）";
}

// A saved paper as a task's reference: its id ties the two together.
export function paperRef(paper: SavedPaper): PaperRef {
  return {
    paper_id: paper.id,
    doi: text(paper.doi).trim(),
    title: collapse(paper.title),
    year: text(paper.year).trim(),
    detail_url: text(paper.detail_url).trim(),
  };
}

// What a piece of evidence can cite: the project's saved papers, then the notes of its courses.
export interface SourceChoice {
  key: string;
  label: string;
  source: EvidenceInput;
  // The scope a quote from this source usually has.
  scope: EvidenceScope;
}

export function sourceChoices(project: Project): SourceChoice[] {
  const choices: SourceChoice[] = savedPapers(project).map((paper) => ({
    key: `paper:${paper.id}`,
    label: `论文：${paperTitle(paper)}`,
    source: {
      paper_id: paper.id,
      title: paperTitle(paper),
      ...(text(paper.doi).trim() ? { doi: text(paper.doi).trim() } : {}),
      ...(text(paper.detail_url).trim() ? { detail_url: text(paper.detail_url).trim() } : {}),
    },
    scope: "abstract",
  }));
  for (const course of objects<Course>(project.courses)) {
    for (const note of objects<{ id: string; title?: string }>(course.notes)) {
      const title = collapse(note.title) || "（无标题笔记）";
      choices.push({
        key: `note:${note.id}`,
        label: `笔记：${title}（${collapse(course.name)}）`,
        source: { note_id: note.id, title },
        scope: "note",
      });
    }
  }
  return choices;
}

// Where a piece of evidence came from, in a line.
export function sourceLine(source: EvidenceInput | undefined): string {
  if (!source) return "";
  return collapse(source.title) || collapse(source.doi) || (source.note_id ? "笔记" : "") || (source.file_id ? "课程文件" : "");
}
