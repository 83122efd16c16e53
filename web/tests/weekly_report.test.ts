// The weekly report's numbers, counted over the seven local days ending today, and its text.
import { describe, expect, it } from "vitest";
import type { Project } from "../src/api/records";
import { reportMarkdown, summarizeWeek } from "../src/views/overview/weeklyReport";

// Noon local time, so the stamps fall on the intended local day wherever the test runs.
const today = new Date(2026, 11, 18, 12, 0, 0);
const daysAgo = (n: number) => new Date(2026, 11, 18 - n, 12, 0, 0).toISOString();
const dateAgo = (n: number) => {
  const d = new Date(2026, 11, 18 - n);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
};

const projects = [
  {
    id: "p",
    name: "期末 | 复习",
    courses: [
      {
        id: "c",
        name: "C",
        notes: [
          { id: "n1", created_at: daysAgo(0) },
          { id: "n2", created_at: daysAgo(6) },
          { id: "n3", created_at: daysAgo(7) }, // last week
        ],
        flashcards: [
          { id: "f1", due_date: dateAgo(0), review_history: [{ date: dateAgo(1) }, { date: dateAgo(1) }, { date: dateAgo(9) }] },
          { id: "f2", due_date: dateAgo(-3), review_history: [{ date: dateAgo(0) }] },
          { id: "f3", due_date: dateAgo(2) },
        ],
        tasks: [
          { id: "t1", done: true, updated_at: daysAgo(3) },
          { id: "t2", done: false, updated_at: daysAgo(3) },
          { id: "t3", done: true, updated_at: daysAgo(10) },
        ],
      },
    ],
    papers: [{ id: "a", added_at: daysAgo(2) }, { id: "b", added_at: daysAgo(30) }],
  },
] as unknown as Project[];

describe("summarizeWeek", () => {
  const week = summarizeWeek(projects, today);
  it.each([
    ["notes", week.notes, 2],
    ["reviews", week.reviews, 3],
    ["due", week.due, 2],
    ["tasks done", week.tasksDone, 1],
    ["papers", week.papers, 1],
  ])("counts %s", (_, counted, expected) => {
    expect(counted).toBe(expected);
  });
  it("spreads the days from six days ago to today", () => {
    expect(week.from).toBe(dateAgo(6));
    expect(week.to).toBe(dateAgo(0));
    expect(week.days.map((d) => d.reviews)).toEqual([0, 0, 0, 0, 0, 2, 1]);
    expect(week.days.map((d) => d.notes)).toEqual([1, 0, 0, 0, 0, 0, 1]);
  });
  it("keeps a project name from breaking the table", () => {
    expect(reportMarkdown(week, "")).toContain("| 期末 \\| 复习 | 2 | 3 | 1 | 1 |");
    expect(reportMarkdown(week, "  小结  ")).toMatch(/## 本周小结\n\n小结\n$/);
  });
});
