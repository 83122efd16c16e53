// The week's numbers, taken from the workspace the page holds, and the report's Markdown.
import type { Flashcard, Project, Task } from "../../api/records";

export interface WeekDay {
  date: string; // local YYYY-MM-DD
  label: string; // MM-DD
  reviews: number;
  notes: number;
}

export interface WeekSummary {
  from: string;
  to: string;
  days: WeekDay[];
  notes: number;
  reviews: number;
  due: number;
  tasksDone: number;
  papers: number;
  projects: { name: string; notes: number; reviews: number; tasksDone: number; papers: number }[];
}

type Reviewed = Flashcard & { review_history?: { date?: string }[] };
type Stamped = { created_at?: string; updated_at?: string; added_at?: string };

export function localDate(when: Date): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${when.getFullYear()}-${pad(when.getMonth() + 1)}-${pad(when.getDate())}`;
}

// A stored UTC timestamp's local calendar date ("" when it has none).
function dayOf(stamp: string | undefined): string {
  if (!stamp) return "";
  const when = new Date(stamp);
  return Number.isNaN(when.getTime()) ? "" : localDate(when);
}

// The seven days ending today.
export function summarizeWeek(projects: Project[], today = new Date()): WeekSummary {
  const days: WeekDay[] = [];
  for (let back = 6; back >= 0; back--) {
    const day = new Date(today.getFullYear(), today.getMonth(), today.getDate() - back);
    const date = localDate(day);
    days.push({ date, label: date.slice(5), reviews: 0, notes: 0 });
  }
  const index = new Map(days.map((d, i) => [d.date, i]));
  const todayText = days[days.length - 1].date;
  const summary: WeekSummary = {
    from: days[0].date,
    to: todayText,
    days,
    notes: 0,
    reviews: 0,
    due: 0,
    tasksDone: 0,
    papers: 0,
    projects: [],
  };
  for (const project of projects) {
    const row = { name: project.name, notes: 0, reviews: 0, tasksDone: 0, papers: 0 };
    for (const course of project.courses ?? []) {
      for (const note of course.notes ?? []) {
        const at = index.get(dayOf(note.created_at));
        if (at === undefined) continue;
        days[at].notes += 1;
        row.notes += 1;
      }
      for (const card of (course.flashcards ?? []) as Reviewed[]) {
        if (card.due_date && card.due_date <= todayText) summary.due += 1;
        for (const review of card.review_history ?? []) {
          const at = index.get(review?.date ?? "");
          if (at === undefined) continue;
          days[at].reviews += 1;
          row.reviews += 1;
        }
      }
      for (const task of (course.tasks ?? []) as (Task & Stamped)[]) {
        if (task.done && index.has(dayOf(task.updated_at))) row.tasksDone += 1;
      }
    }
    for (const paper of (project.papers ?? []) as Stamped[]) {
      if (index.has(dayOf(paper.added_at))) row.papers += 1;
    }
    summary.notes += row.notes;
    summary.reviews += row.reviews;
    summary.tasksDone += row.tasksDone;
    summary.papers += row.papers;
    summary.projects.push(row);
  }
  return summary;
}

// Names typed by the person could hold Markdown: table cells must not break the table.
function cell(text: string): string {
  return text.replace(/[|\\]/g, (c) => `\\${c}`).replace(/\s+/g, " ");
}

export function reportMarkdown(week: WeekSummary, remark: string): string {
  const lines = [
    `# 学习周报（${week.from} 至 ${week.to}）`,
    "",
    `- 新增笔记：${week.notes} 篇`,
    `- 复习闪卡：${week.reviews} 次（当前待复习 ${week.due} 张）`,
    `- 完成任务：${week.tasksDone} 项`,
    `- 新增论文：${week.papers} 篇`,
    "",
    "## 每日学习",
    "",
    "| 日期 | 复习次数 | 新增笔记 |",
    "| --- | --- | --- |",
    ...week.days.map((d) => `| ${d.date} | ${d.reviews} | ${d.notes} |`),
    "",
    "## 各项目",
    "",
    "| 项目 | 笔记 | 复习 | 完成任务 | 论文 |",
    "| --- | --- | --- | --- | --- |",
    ...week.projects.map((p) => `| ${cell(p.name)} | ${p.notes} | ${p.reviews} | ${p.tasksDone} | ${p.papers} |`),
  ];
  if (remark.trim()) lines.push("", "## 本周小结", "", remark.trim());
  return lines.join("\n") + "\n";
}
