// The records the native side answers with, as the page reads them. Stored records may come
// from older versions, so every field beyond the id is optional.

export interface CourseFile {
  id: string;
  name?: string;
  extension?: string;
  size?: number | null;
  ai_status?: string;
  added_at?: string;
  // When its text was last extracted; absent until then.
  parsed_at?: string;
  folder_id?: string | null;
  original_path?: string;
  path?: string;
}

export interface Folder {
  id: string;
  name: string;
}

export type NoteType = "manual" | "ai_answer" | "ai_summary" | "txt_import" | "paper_excerpt";

export interface Note {
  id: string;
  type?: NoteType;
  title?: string;
  body?: string;
  tags?: string[];
  // Where a note taken from elsewhere came from; its shape depends on the note's type.
  source?: unknown;
  created_at?: string;
  updated_at?: string;
}

export type CardStatus = "learning" | "mastered" | "consolidated";

export interface Flashcard {
  id: string;
  front?: string;
  back?: string;
  status?: CardStatus;
  box?: number;
  due_date?: string;
  review_count?: number;
  source_note?: string;
}

export interface Task {
  id: string;
  title?: string;
  due_date?: string;
  done?: boolean;
  description?: string;
  ai_generated?: boolean;
}

export interface Term {
  id: string;
  term?: string;
  definition?: string;
}

export type NodeKind = "large" | "small" | "branch";

// Mind map nodes arrive flat: each names its parent, array order is sibling order.
export interface MapNode {
  id: string;
  title?: string;
  parent_id?: string | null;
  node_kind?: NodeKind;
  summary?: string;
  source?: { kind?: string } | null;
}

export interface Course {
  id: string;
  name: string;
  files?: CourseFile[];
  folders?: Folder[];
  notes?: Note[];
  flashcards?: Flashcard[];
  tasks?: Task[];
  glossary?: Term[];
  mind_map?: MapNode[];
  chat_messages?: SavedChatMessage[];
  created_at?: string;
  updated_at?: string;
}

export interface Project {
  id: string;
  name: string;
  courses: Course[];
  papers?: SavedPaper[];
  paper_access_queue?: AccessItem[];
  research_tasks?: ResearchTask[];
  evidence?: EvidenceItem[];
  created_at?: string;
  updated_at?: string;
}

// A paper as the scholarly services describe it; favorites add the reading fields.
export interface Paper {
  title?: string;
  doi?: string;
  authors?: string;
  journal?: string;
  year?: string;
  abstract?: string;
  detail_url?: string;
  source?: string;
  reading_status?: ReadingStatus | "";
  reading_progress?: string;
  saved_at?: string;
}

export type ReadingStatus = "reading" | "read" | "deep";

// A paper kept in a project: a copy of a search result, optionally tied to one course.
export interface SavedPaper extends Paper {
  id: string;
  course_id?: string | null;
  ai_status?: string;
  added_at?: string;
  access_status?: string;
  file_id?: string;
  match_score?: number;
  match_reason?: string;
}

// A reminder that a paper's full text must still be obtained by hand; its status is "waiting",
// or "attached" once a file is.
export interface AccessItem {
  paper_key?: string;
  paper_id?: string;
  title?: string;
  doi?: string;
  detail_url?: string;
  reason?: string;
  status?: string;
  file_id?: string;
}

export type ResearchStatus = "active" | "paused" | "archived" | "completed";

export interface PaperRef {
  paper_id?: string;
  doi?: string;
  title?: string;
  year?: string;
  detail_url?: string;
}

export interface ResearchTask {
  id: string;
  title?: string;
  question?: string;
  status?: ResearchStatus;
  course_id?: string | null;
  paper_refs?: PaperRef[];
  evidence_ids?: string[];
  next_action?: string;
  ai_generated?: boolean;
  created_at?: string;
  updated_at?: string;
}

export type EvidenceScope = "abstract" | "fulltext" | "course_file" | "note";

// Where a piece of evidence came from: a title, DOI, file or note makes it traceable.
export interface EvidenceInput {
  paper_id?: string;
  doi?: string;
  title?: string;
  detail_url?: string;
  file_id?: string;
  note_id?: string;
}

// Workspace answers carry a 180-character preview; get_research_context the full quote.
export interface EvidenceItem {
  id: string;
  task_id?: string;
  quote?: string;
  quote_preview?: string;
  source?: EvidenceInput;
  scope?: EvidenceScope;
  locator?: string;
  note?: string;
  created_at?: string;
}

export interface HistoryEntry {
  keyword: string;
  searched_at: string;
}

export type SearchSort = "relevance" | "published";

export interface RelationNode {
  id: string;
  kind: "root" | "references" | "citations";
  paper: Paper;
}

export interface RelationEdge {
  from: string;
  to: string;
  kind: string;
}

export interface SessionFilters {
  source?: string;
  sort?: string;
  result_count?: number;
}

export interface ResearchSession {
  id: string;
  title?: string;
  query?: string;
  ai?: unknown;
  filters?: unknown;
  papers?: Paper[];
  compare?: unknown;
  relations?: unknown;
  created_at?: string;
  updated_at?: string;
}

export interface ResearchAlert {
  id: string;
  query?: string;
  filters?: unknown;
  seen_keys?: string[];
  new_count?: number;
  checked_at?: string;
  created_at?: string;
  updated_at?: string;
}

// A value of a wizard run too large to keep whole: the start of its JSON text.
export interface TruncatedValue {
  truncated: true;
  preview: string;
}

// One completed project-wizard run, newest first in the history.
export interface AIProjectRun {
  id: string;
  title: string;
  brief: Record<string, unknown> | TruncatedValue;
  blueprint: Record<string, unknown> | TruncatedValue;
  statement: Record<string, unknown> | TruncatedValue;
  summary: Record<string, unknown> | TruncatedValue;
  papers: Paper[] | TruncatedValue;
  access_queue: AccessItem[] | TruncatedValue;
  created_at: string;
  updated_at: string;
}

// One piece of course material a chat answer may cite, numbered "S1", "S2", ... per answer.
export interface ChatSource {
  id: string;
  source_key: string;
  type: string;
  title: string;
  location: string;
  excerpt: string;
}

// What a chat answer drew on.
export interface ChatStats {
  files: number;
  papers: number;
  notes: number;
  attachments: number;
  characters: number;
  used_sources: number;
  skipped_sources: string[];
  matched: boolean;
  scope: string;
}

export type ChatScope = "course" | "selected" | "attachments";

export interface ChatTurn {
  role: "user" | "assistant";
  text: string;
}

// A transcript entry as stored: answers keep their citations (ids, or whole sources in older
// transcripts) and the sources they cite.
export interface SavedChatMessage extends ChatTurn {
  citations?: (string | ChatSource)[];
  sources?: ChatSource[];
  // How an answer ended when it was stopped or failed.
  status?: "stopped" | "failed";
}

// The pushes of a streamed answer. Every serve tab hears every push, so each names the request
// it belongs to and a page applies only those of the request it started.
export interface StreamChunk {
  request_id: string;
  text: string;
}
// The end of an answer that was not stopped.
export interface StreamDone {
  request_id: string;
  ok: boolean;
  // The whole answer, or the failure's message.
  text: string;
  stats: ChatStats;
  sources: ChatSource[];
  citations: ChatSource[];
}

export interface ChatAttachment {
  id: string;
  name: string;
  readable: boolean;
}

export interface AiSettings {
  base_url?: string;
  model?: string;
  // Masked when a key is stored.
  api_key?: string;
  api_key_set?: boolean;
  temperature?: number;
  timeout_seconds?: number;
  configured?: boolean;
  mode?: "model" | "offline";
}

export interface AiSettingsCheck {
  ok?: boolean;
  configured?: boolean;
  model?: string;
  message?: string;
  reply?: string;
  elapsed_ms?: number;
}

// What the AI service says about papers. Every field comes from outside and is shown only
// through SafeMarkdown; any of them may be missing.
export interface PaperSummary {
  title?: string;
  summary?: string;
  key_points?: string[];
  keywords?: string[];
  method?: string;
  limitations?: string;
  notice?: string;
}

export interface LiteratureReview {
  title?: string;
  // Markdown.
  review?: string;
  themes?: string[];
  notice?: string;
}

export interface ComparisonRow {
  paper_id?: string;
  title?: string;
  year?: string;
  journal?: string;
  key_sentence?: string;
  method?: string;
  findings?: string;
  keywords?: string[];
}

export interface PaperComparison {
  summary?: string;
  dimensions?: string[];
  rows?: ComparisonRow[];
  common_keywords?: string[];
  differences?: { paper_id?: string; title?: string; distinct_keywords?: string[] }[];
  notice?: string;
}

// The project wizard's form, as the page sends it; the native side cleans and bounds it.
export interface AIProjectBriefInput {
  project_name: string;
  purpose?: string;
  start_date?: string;
  end_date?: string;
  goals?: string[];
  weekly_hours?: number | string;
  expected_output?: string;
  audience?: string;
  languages?: string[];
  constraints?: string;
  scale?: string;
}

// The AI service's project design; the keys the wizard reads, the rest passed on unchanged.
export interface AIProjectBlueprint {
  title?: string;
  summary?: string;
  courses?: { name?: string; objective?: string; priority?: string; topics?: string[] }[];
  search_plan?: { query?: string; course_name?: string }[];
  material_plan?: { paper_target?: number | string; flashcards_per_course?: number | string };
  tasks?: { title?: string; description?: string; due_date?: string; course_name?: string }[];
  research_questions?: string[];
  acceptance_criteria?: string[];
  [key: string]: unknown;
}

export type AIProjectJobStatus =
  | "queued"
  | "planning"
  | "searching"
  | "checking_access"
  | "generating"
  | "completed"
  | "failed"
  | "cancelled";

// A wizard job as the page polls it.
export interface AIProjectJob {
  id: string;
  kind: "blueprint" | "revision" | "execution";
  status: AIProjectJobStatus;
  progress: number;
  stage: string;
  message: string;
  result: Record<string, unknown> | null;
  error: string;
  cancel_requested: boolean;
  created_at: string;
  updated_at: string;
}

// One data file as the app information lists it; size 0 when the file is missing.
export interface DataFileEntry {
  label: string;
  path: string;
  size: number;
}

// What the program is and where its data lives.
export interface AppInfo {
  app_name: string;
  version: string;
  platform: string;
  runtime_version: string;
  data_files: DataFileEntry[];
}

// The update check's verdict: `available` is the latest release's version, when it was read;
// `release_url` only when that release is newer.
export interface UpdateCheck {
  current: string;
  available: string | null;
  message: string;
  release_url?: string;
}

// One hit of the search over the whole learning space; the keys depend on its kind.
export type GlobalSearchResult =
  | { kind: "paper"; project_id: string; project_name: string; course_id: string; course_name: string; title: string; snippet: string }
  | { kind: "research_task"; project_id: string; project_name: string; title: string; snippet: string }
  | {
      kind: "evidence";
      project_id: string;
      project_name: string;
      task_id: string;
      evidence_id: string;
      title: string;
      snippet: string;
    }
  | { kind: "note" | "file"; project_id: string; project_name: string; course_id: string; course_name: string; title: string; snippet: string };
