// The workspace as the page last received it. Every workspace change answers with the public
// form of all projects; `absorb` takes it in, so views never reload on their own.
import { computed, markRaw, reactive } from "vue";
import { notify, type Envelope } from "../api/bridge";
import { api, type Answered } from "../api/methods";
import type { HistoryEntry, Paper, Project } from "../api/records";

export const workspace = reactive({
  projects: [] as Project[],
  projectId: "",
  courseId: "",
  history: [] as HistoryEntry[],
  favorites: [] as Paper[],
  loaded: false,
});

type InitializeAnswer = Answered<typeof api.initialize>;
let initializing: Promise<InitializeAnswer> | null = null;

// The start-up call, made once; later callers share its answer.
export function startInitialize(): Promise<InitializeAnswer> {
  initializing ??= api.initialize();
  return initializing;
}

// The parts of an answer that replace the page's copies.
interface Carried {
  history?: HistoryEntry[];
  favorites?: Paper[];
}

export function absorb<T extends Envelope & Carried>(answer: T): T {
  if (Array.isArray(answer.projects)) {
    // Answers replace the workspace whole and views never change it in place, so the data
    // stays plain: deep proxies over thousands of notes and cards cost time on every read.
    workspace.projects = markRaw(answer.projects);
    if (!workspace.projects.some((p) => p.id === workspace.projectId)) {
      workspace.projectId = workspace.projects[0]?.id ?? "";
      workspace.courseId = "";
    }
    const project = workspace.projects.find((p) => p.id === workspace.projectId);
    if (project && !project.courses.some((c) => c.id === workspace.courseId)) {
      workspace.courseId = project.courses[0]?.id ?? "";
    }
  }
  if (Array.isArray(answer.history)) workspace.history = markRaw(answer.history);
  if (Array.isArray(answer.favorites)) workspace.favorites = markRaw(answer.favorites);
  return answer;
}

// An action the person asked for: what its answer carries is taken in, and the native side's
// own success message is shown.
export async function act<T extends Envelope & Carried>(pending: Promise<T>): Promise<T> {
  const answer = absorb(await pending);
  if (answer.ok && answer.message && !answer.cancelled) notify(answer.message, "ok");
  return answer;
}

export const currentProject = computed(() => workspace.projects.find((p) => p.id === workspace.projectId) ?? null);
export const currentCourse = computed(
  () => currentProject.value?.courses.find((c) => c.id === workspace.courseId) ?? null,
);

export function selectCourse(projectId: string, courseId: string): void {
  workspace.projectId = projectId;
  workspace.courseId = courseId;
}
