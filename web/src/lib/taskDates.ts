// Due dates of study tasks: stored as local calendar dates YYYY-MM-DD, read in Chinese.

const DUE = /^(\d{4})-(\d{2})-(\d{2})$/;

// "2030年1月15日 周二"; text that is no calendar date is shown as it is.
export function formatDueDate(value: string): string {
  const parts = DUE.exec(value);
  if (!parts) return value;
  const date = new Date(Number(parts[1]), Number(parts[2]) - 1, Number(parts[3]));
  if (date.getMonth() !== Number(parts[2]) - 1) return value;
  const day = new Intl.DateTimeFormat("zh-CN", { year: "numeric", month: "long", day: "numeric" }).format(date);
  return `${day} ${new Intl.DateTimeFormat("zh-CN", { weekday: "short" }).format(date)}`;
}

// Earliest due date first; tasks without a usable date after them, each group in its own order.
export function byDueDate<T extends { due_date?: unknown }>(tasks: readonly T[]): T[] {
  const key = (task: T) => (typeof task.due_date === "string" && DUE.test(task.due_date) ? task.due_date : null);
  return tasks
    .map((task, index) => ({ task, index, due: key(task) }))
    .sort((a, b) => {
      if (a.due !== b.due) {
        if (a.due === null) return 1;
        if (b.due === null) return -1;
        return a.due < b.due ? -1 : 1;
      }
      return a.index - b.index;
    })
    .map((entry) => entry.task);
}
