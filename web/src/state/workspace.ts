// The workspace as the page last received it. Every workspace change answers with the public
// form of all projects; `absorb` takes it in, so views never reload on their own.
import { computed, markRaw, reactive } from "vue";
import { api, type Envelope } from "../api/bridge";

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type Course = { id: string; name: string; [key: string]: any };
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type Project = { id: string; name: string; courses: Course[]; [key: string]: any };

export const workspace = reactive({
  projects: [] as Project[],
  projectId: "",
  courseId: "",
  history: [] as unknown[],
  favorites: [] as unknown[],
  loaded: false,
});

let initializing: Promise<Envelope> | null = null;

// The start-up call, made once; later callers share its answer.
export function startInitialize(): Promise<Envelope> {
  initializing ??= api.initialize();
  return initializing;
}

export function absorb(answer: Envelope): Envelope {
  if (Array.isArray(answer.projects)) {
    // Answers replace the workspace whole and views never change it in place, so the data
    // stays plain: deep proxies over thousands of notes and cards cost time on every read.
    workspace.projects = markRaw(answer.projects as Project[]);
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

export const currentProject = computed(() => workspace.projects.find((p) => p.id === workspace.projectId) ?? null);
export const currentCourse = computed(
  () => currentProject.value?.courses.find((c) => c.id === workspace.courseId) ?? null,
);

export function selectCourse(projectId: string, courseId: string): void {
  workspace.projectId = projectId;
  workspace.courseId = courseId;
}
