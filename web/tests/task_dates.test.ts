// Due dates of study tasks: how they read and how tasks are ordered by them.
import { describe, expect, it } from "vitest";
import { byDueDate, formatDueDate } from "../src/lib/taskDates";

describe("formatDueDate", () => {
  it.each([
    ["2030-01-15", "2030年1月15日 周二"],
    ["2024-02-29", "2024年2月29日 周四"],
    ["2023-02-30", "2023-02-30"],
    ["明天", "明天"],
  ])("%s reads %s", (value, shown) => {
    expect(formatDueDate(value)).toBe(shown);
  });
});

describe("byDueDate", () => {
  it("puts the earliest first and tasks without a date last, keeping ties in order", () => {
    const tasks = [
      { id: "none", due_date: "" },
      { id: "late", due_date: "2030-03-01" },
      { id: "bad", due_date: "下周" },
      { id: "early", due_date: "2029-12-31" },
      { id: "late-too", due_date: "2030-03-01" },
      { id: "missing" },
    ];
    expect(byDueDate(tasks).map((t) => t.id)).toEqual(["early", "late", "late-too", "none", "bad", "missing"]);
  });
});
