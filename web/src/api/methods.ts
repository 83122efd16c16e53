// The native methods the page can call, one typed function each: `api.create_project("名称")`
// answers that method's envelope, and `api.search.quiet(...)` does the same for a caller that
// shows a failed answer itself. METHODS mirrors the native method table (`mirandel-cli methods
// --arity`, checked by a test); each signature below must take exactly that many parameters,
// optional ones included, or the type check fails naming the method.
import { callWith, type CallOptions, type Envelope, type FilePick } from "./bridge";
import type {
  AIProjectBlueprint,
  AIProjectBriefInput,
  AIProjectJob,
  AIProjectRun,
  AiSettings,
  AiSettingsCheck,
  AppInfo,
  ChatAttachment,
  ChatScope,
  ChatSource,
  ChatStats,
  ChatTurn,
  EvidenceInput,
  EvidenceItem,
  EvidenceScope,
  GlobalSearchResult,
  HistoryEntry,
  LiteratureReview,
  NodeKind,
  NoteType,
  Paper,
  PaperComparison,
  PaperSummary,
  Project,
  PaperRef,
  ReadingStatus,
  RelationEdge,
  RelationNode,
  ResearchAlert,
  ResearchSession,
  ResearchStatus,
  ResearchTask,
  SavedChatMessage,
  SearchSort,
  SessionFilters,
  UpdateCheck,
} from "./records";

// Name and argument count of every built method, in the native table's order.
export const METHODS = {
  initialize: 0,
  search: 4,
  ai_search: 4,
  get_history: 0,
  open_login: 0,
  open_in_app_browser: 2,
  sync_app_browser: 1,
  browser_back: 0,
  browser_forward: 0,
  browser_reload: 0,
  close_app_browser: 0,
  clear_history: 0,
  get_favorites: 0,
  toggle_favorite: 1,
  open_url: 1,
  ai_summary: 1,
  course_ai_chat: 8,
  course_ai_chat_stream: 8,
  cancel_course_chat: 1,
  get_course_chat: 2,
  get_course_chat_sources: 2,
  select_chat_attachments: 0,
  save_course_chat: 3,
  generate_ai_flashcard_drafts: 4,
  save_flashcard_drafts: 3,
  fetch_web_content: 1,
  add_web_clip: 3,
  paste_web_clip: 2,
  process_web_content: 5,
  ingest_document: 2,
  pick_document_for_ingest: 0,
  get_ai_settings: 0,
  save_ai_settings: 1,
  test_ai_settings: 0,
  create_project: 1,
  rename_project: 2,
  delete_project: 1,
  create_course: 2,
  start_ai_project_blueprint: 1,
  revise_ai_project_blueprint: 2,
  start_ai_project_execution: 2,
  get_ai_project_job: 1,
  cancel_ai_project_job: 1,
  get_ai_project_history: 0,
  delete_ai_project_history: 1,
  clear_ai_project_history: 0,
  rename_course: 3,
  delete_course: 2,
  create_research_task: 5,
  update_research_task: 8,
  delete_research_task: 2,
  get_research_context: 2,
  add_research_evidence: 7,
  delete_research_evidence: 2,
  add_course_files: 2,
  import_course_note_txt: 2,
  add_paper_to_workspace: 3,
  delete_course_file: 3,
  unlink_course_file: 3,
  parse_course_file: 3,
  classify_course_files: 2,
  create_folder: 3,
  rename_folder: 4,
  delete_folder: 3,
  move_file_to_folder: 4,
  delete_course_paper: 2,
  add_course_note: 6,
  update_course_note: 5,
  update_note_tags: 4,
  delete_course_note: 3,
  add_mind_map_node: 5,
  rename_mind_map_node: 4,
  move_mind_map_node: 6,
  delete_mind_map_node: 3,
  bootstrap_mind_map: 2,
  classify_course_knowledge: 3,
  apply_course_classification: 4,
  generate_detailed_mind_map: 3,
  save_mind_map_image: 2,
  open_local_file: 1,
  open_local_folder: 1,
  export_all_data: 0,
  import_all_data: 0,
  search_all: 1,
  fetch_paper_fulltext: 2,
  cancel_search: 0,
  check_oa_status: 1,
  open_paper_source: 1,
  pick_and_attach_paper_file: 2,
  dismiss_paper_access_item: 2,
  clear_paper_access_queue: 1,
  open_reader_login: 1,
  close_reader_login: 0,
  clear_all_data: 0,
  get_app_info: 0,
  check_update: 0,
  export_diagnostics: 0,
  add_flashcard: 4,
  delete_flashcard: 3,
  review_flashcard: 5,
  generate_flashcards: 3,
  add_task: 4,
  toggle_task: 3,
  delete_task: 3,
  add_term: 4,
  delete_term: 3,
  set_reading_status: 3,
  lookup_dois: 1,
  generate_literature_review: 2,
  compare_papers: 3,
  save_research_session: 1,
  get_research_sessions: 0,
  load_research_session: 1,
  delete_research_session: 1,
  get_paper_relations: 2,
  save_research_alert: 1,
  get_research_alerts: 0,
  delete_research_alert: 1,
  import_sample_data: 0,
  open_data_folder: 0,
  export_weekly_report: 1,
  toggle_fullscreen: 0,
} as const;

export type MethodName = keyof typeof METHODS;

// An answer: the method's own fields when it succeeded; a failure carries its message and
// what `Failed` names (a failure that never reached the native side carries only a message).
export type Answer<Fields extends object = object, Failed extends object = object> =
  | (Envelope & { ok: true } & Fields)
  | (Envelope & { ok: false } & Partial<Failed> & Absent<Exclude<keyof Fields, keyof Failed | keyof Envelope>>);

// Fields a failure lacks: readable, and undefined.
type Absent<Keys extends PropertyKey> = { [K in Keys]?: undefined };

// A workspace change answers with the whole public workspace and what was done.
export type WorkspaceChange<Fields extends object = object> = Answer<{ projects: Project[]; message: string } & Fields>;

export type SearchFailure =
  | "validation"
  | "busy"
  | "cancelled"
  | "network"
  | "login"
  | "timeout"
  | "layout"
  | "not_set_up"
  | "search"
  | "unexpected";

// What the AI did for an AI search: the expressions searched (the keyword first), the key
// terms in both languages, and whether it fell back to the plain search.
export interface AiSearchInfo {
  used: boolean;
  fallback: boolean;
  intent: string;
  keywords_zh: string[];
  keywords_en: string[];
  queries: string[];
  explanation: string;
}

// A result of the AI search: scored against the keyword, with reasons, when the AI took part.
export interface ScoredPaper extends Paper {
  match_score?: number;
  match_reasons?: string[];
  matched_terms?: string[];
  match_scope?: "title" | "abstract" | "metadata";
}

export interface AiSettingsInput {
  base_url: string;
  model: string;
  // A masked or empty key keeps the stored one.
  api_key: string;
  temperature: number;
  timeout_seconds: number;
}

// A paper's full text with where it came from; `oa_url` only when an open-access copy was
// reported for the DOI.
export interface FullText {
  title: string;
  text: string;
  url: string;
  access_mode: "oa_pdf" | "html";
  source: "open_access" | "publisher";
  oa_url?: string;
}

export type FullTextCode =
  | "UNSUPPORTED"
  | "READER_NOT_READY"
  | "LOGIN_REQUIRED"
  | "VERIFICATION_REQUIRED"
  | "NO_FULLTEXT"
  | "TIMEOUT"
  | "NETWORK_ERROR";

// Why no full text came, and what makes sense next. A failure that ends a whole fetch also
// lists what was tried.
export interface FullTextFailure {
  code: FullTextCode;
  message: string;
  retryable: boolean;
  can_login: boolean;
  can_open_external: boolean;
  attempts?: { url: string; code: FullTextCode }[];
  oa_url?: string;
  abstract_available?: boolean;
}

export interface OpenAccessStatus {
  is_oa: boolean;
  pdf_url: string;
}

export type FlashcardSource = "notes" | "files" | "papers";

// An AI card draft; `source` is the course material it names, when it names one that was sent.
export interface CardDraftSource {
  id: string;
  type: string;
  title: string;
  location: string;
  excerpt: string;
}
export interface CardDraft {
  front?: string;
  back?: string;
  source_id?: string;
  source?: CardDraftSource;
}
// A card as confirmed: the draft as the person edited it.
export interface ConfirmedCard {
  front: string;
  back: string;
  source?: CardDraftSource | null;
}
export type CardDraftScope = "course" | "selected" | "attachments";

// What the AI service says about a run (`provider`, `model`, `mode`, ...), passed on unchanged.
export type AiMeta = Record<string, unknown>;

// A knowledge classification draft as the AI service words it; evidence may be one text or a list.
export interface ClassificationItem {
  title?: string;
  summary?: string;
  evidence?: string | string[];
  location?: string;
}
export interface ClassificationCategory {
  title?: string;
  description?: string;
  items?: ClassificationItem[];
}
export interface ClassificationDraft {
  categories?: ClassificationCategory[];
  provider?: string;
  notice?: string;
}
// What a confirmation sends back: each item with its evidence as a list.
export interface ConfirmedCategory {
  title: string;
  items: { title: string; summary: string; evidence: string[] }[];
}

// A detailed mind map: a tree of titled nodes, with a Markdown outline of the same.
export interface DetailedMapNode {
  title?: string;
  children?: DetailedMapNode[];
}
export interface DetailedMap {
  title?: string;
  root?: DetailedMapNode;
  markdown?: string;
  node_count?: number;
  notice?: string;
}

// A chat answer given whole, with what it drew on.
export interface CourseChatReply {
  answer?: string;
  request_id: string;
  sources: ChatSource[];
  citations: ChatSource[];
  context_stats: ChatStats;
}

type Id = string;
type Workspace = { projects: Project[] };

export interface WebClip {
  id: string;
  name: string;
}

export interface IngestResult {
  project_id: string;
  project_name: string;
  added_courses: number;
  added_notes: number;
  added_cards: number;
  web_searched: boolean;
  message: string;
}

// A question to the course chat: the scope "selected" answers from the chosen source keys only.
type ChatQuestion = [
  projectId: Id,
  courseId: Id,
  question: string,
  attachmentIds?: Id[] | null,
  history?: ChatTurn[] | null,
  scope?: ChatScope,
  sourceKeys?: string[] | null,
  requestId?: string,
];

interface Signatures {
  initialize: () => Answer<
    Workspace & { history: HistoryEntry[]; favorites: Paper[]; message: string },
    Workspace & { history: HistoryEntry[]; favorites: Paper[] }
  >;
  search: (
    keyword: string,
    resultCount: number,
    sort: SearchSort,
    source: string,
  ) => Answer<
    { keyword: string; results: Paper[]; history: HistoryEntry[]; source: string; message: string },
    { kind: SearchFailure; cancelled: boolean }
  >;
  ai_search: (
    keyword: string,
    resultCount: number,
    sort: SearchSort,
    source: string,
  ) => Answer<
    { keyword: string; results: ScoredPaper[]; history: HistoryEntry[]; source: string; message: string; ai: AiSearchInfo },
    { kind: SearchFailure; cancelled: boolean }
  >;
  get_history: () => Answer<{ history: HistoryEntry[] }>;
  open_login: () => Answer<{ message: string }>;
  // The docked browser beside the page; `bounds` is accepted and ignored (the panel is native).
  open_in_app_browser: (
    url: string,
    bounds?: Record<string, number> | null,
  ) => Answer<{ url: string; mode: "docked"; message: string }>;
  sync_app_browser: (bounds?: Record<string, number> | null) => Answer<{ mode: "docked" }, { mode: "window" }>;
  browser_back: () => Answer<{ url: string; message: string }>;
  browser_forward: () => Answer<{ url: string; message: string }>;
  browser_reload: () => Answer<{ url: string; message: string }>;
  close_app_browser: () => Answer<{ message: string }>;
  clear_history: () => Answer<{ history: HistoryEntry[] }>;
  get_favorites: () => Answer<{ favorites: Paper[] }>;
  toggle_favorite: (paper: Paper) => Answer<{ saved: boolean; favorites: Paper[]; message: string }>;
  open_url: (url: string) => Answer<{ message: string }>;
  // The AI service's summary of one paper; nothing is stored.
  ai_summary: (paper: Paper) => Answer<{ data: PaperSummary; meta: Record<string, unknown>; message: string }>;
  course_ai_chat: (
    ...question: ChatQuestion
  ) => Answer<{ data: CourseChatReply; meta: Record<string, unknown>; message: string }>;
  // Answers at once; the answer itself arrives through the pushes dshStreamChunk (StreamChunk)
  // and dshStreamDone (StreamDone), both naming `request_id`.
  course_ai_chat_stream: (
    ...question: ChatQuestion
  ) => Answer<{ request_id: string; sources: ChatSource[]; stats: ChatStats; message: string }>;
  cancel_course_chat: (requestId: string) => Answer<{ cancelled: true; message: string }>;
  get_course_chat: (projectId: Id, courseId: Id) => Answer<{ messages: SavedChatMessage[] }>;
  get_course_chat_sources: (
    projectId: Id,
    courseId: Id,
  ) => Answer<{ sources: ChatSource[]; skipped_sources: string[] }>;
  select_chat_attachments: () => Answer<{ cancelled: boolean; attachments: ChatAttachment[]; message?: string }>;
  save_course_chat: (projectId: Id, courseId: Id, messages: SavedChatMessage[]) => WorkspaceChange;
  // A public page's readable part as Markdown (outside text: shown only through SafeMarkdown).
  fetch_web_content: (
    url: string,
  ) => Answer<{ title: string; text: string; url: string; word_count: number; message: string }>;
  // A clip kept in memory for the next chat turn: pass `id` among the turn's attachment ids.
  add_web_clip: (url: string, title: string, text: string) => Answer<WebClip>;
  paste_web_clip: (title: string, text: string) => Answer<WebClip>;
  process_web_content: (
    projectId: Id,
    courseId: Id,
    title: string,
    text: string,
    cardCount?: number,
  ) => Answer<Workspace & { added_cards: number; note_added: boolean; note_title: string; message: string }>;
  // Up to four minutes: the AI service designs the whole plan.
  ingest_document: (filePath: string, enableWebSearch?: boolean) => Answer<Workspace & IngestResult>;
  pick_document_for_ingest: () => Answer<{ cancelled: boolean; path: string }>;
  // Drafts only: nothing is saved until save_flashcard_drafts. A count is kept within 1..20.
  generate_ai_flashcard_drafts: (
    projectId: Id,
    courseId: Id,
    count?: number,
    scope?: CardDraftScope,
  ) => Answer<{ data: { cards: CardDraft[]; context_stats: ChatStats; request_id: unknown }; message: string }>;
  // At most 20, deduplicated by question.
  save_flashcard_drafts: (projectId: Id, courseId: Id, cards: ConfirmedCard[]) => WorkspaceChange<{ added: number }>;
  get_ai_settings: () => Answer<{ data: AiSettings }>;
  save_ai_settings: (settings: AiSettingsInput) => Answer<{ data: AiSettings; message: string }>;
  test_ai_settings: () => Answer<{ data: AiSettingsCheck; message: string }>;
  create_project: (name: string) => WorkspaceChange;
  rename_project: (projectId: Id, name: string) => WorkspaceChange;
  delete_project: (projectId: Id) => WorkspaceChange;
  create_course: (projectId: Id, name: string) => WorkspaceChange;
  // The three wizard steps each start a job and answer its id at once; the page polls it.
  start_ai_project_blueprint: (brief: AIProjectBriefInput) => Answer<{ job_id: string }>;
  revise_ai_project_blueprint: (blueprint: AIProjectBlueprint, reason: string) => Answer<{ job_id: string }>;
  start_ai_project_execution: (
    blueprint: AIProjectBlueprint,
    brief?: AIProjectBriefInput | null,
  ) => Answer<{ job_id: string }>;
  get_ai_project_job: (jobId: string) => Answer<{ job: AIProjectJob }>;
  cancel_ai_project_job: (jobId: string) => Answer<{ job: AIProjectJob }>;
  get_ai_project_history: () => Answer<{ history: AIProjectRun[] }>;
  // A run that is not stored answers ok false, still with the history as it stands.
  delete_ai_project_history: (
    historyId: Id,
  ) => Answer<{ history: AIProjectRun[]; message: string }, { history: AIProjectRun[] }>;
  clear_ai_project_history: () => Answer<{ history: AIProjectRun[]; message: string }>;
  rename_course: (projectId: Id, courseId: Id, name: string) => WorkspaceChange;
  delete_course: (projectId: Id, courseId: Id) => WorkspaceChange;
  // An empty course ties the task to no course; at most 8 distinct papers are kept.
  create_research_task: (
    projectId: Id,
    title: string,
    question: string,
    courseId?: Id,
    papers?: PaperRef[],
  ) => WorkspaceChange;
  // Each null (or left out) field stays as it is; an empty course unties the task.
  update_research_task: (
    projectId: Id,
    taskId: Id,
    title?: string | null,
    question?: string | null,
    status?: ResearchStatus | null,
    courseId?: Id | null,
    papers?: PaperRef[] | null,
    nextAction?: string | null,
  ) => WorkspaceChange;
  delete_research_task: (projectId: Id, taskId: Id) => WorkspaceChange;
  // The task with the id (the newest without one) and its evidence with full quotes.
  get_research_context: (
    projectId: Id,
    taskId?: Id,
  ) => Answer<{ task: ResearchTask | null; tasks: ResearchTask[]; evidence: EvidenceItem[] }>;
  add_research_evidence: (
    projectId: Id,
    taskId: Id,
    quote: string,
    source: EvidenceInput,
    scope?: EvidenceScope,
    locator?: string,
    note?: string,
  ) => WorkspaceChange;
  delete_research_evidence: (projectId: Id, evidenceId: Id) => WorkspaceChange;
  // Opens a file dialog; a cancelled one answers ok with `cancelled` and no message.
  add_course_files: (projectId: Id, courseId: Id) => Answer<Workspace & { cancelled: boolean; message?: string }>;
  // Opens a file dialog for one .txt file and adds its text as a note; cancelled: no message.
  import_course_note_txt: (projectId: Id, courseId: Id) => Answer<Workspace & { cancelled: boolean; message?: string }>;
  // A paper the project already holds answers ok and changes nothing.
  add_paper_to_workspace: (paper: Paper, projectId: Id, courseId?: Id) => WorkspaceChange;
  delete_course_file: (projectId: Id, courseId: Id, fileId: Id) => WorkspaceChange;
  unlink_course_file: (projectId: Id, courseId: Id, fileId: Id) => WorkspaceChange;
  // A document is read locally, an image recognised by the AI service; the text stays native.
  parse_course_file: (projectId: Id, courseId: Id, fileId: Id) => WorkspaceChange;
  // Moves the unsorted files into the folders the AI service names, parsing unread ones first.
  classify_course_files: (projectId: Id, courseId: Id) => WorkspaceChange;
  create_folder: (projectId: Id, courseId: Id, name: string) => WorkspaceChange;
  rename_folder: (projectId: Id, courseId: Id, folderId: Id, name: string) => WorkspaceChange;
  delete_folder: (projectId: Id, courseId: Id, folderId: Id) => WorkspaceChange;
  // A null folder moves the file to the unsorted ones.
  move_file_to_folder: (projectId: Id, courseId: Id, fileId: Id, folderId: Id | null) => WorkspaceChange;
  add_course_note: (
    projectId: Id,
    courseId: Id,
    title: string,
    body: string,
    type?: NoteType,
    source?: unknown,
  ) => WorkspaceChange;
  update_course_note: (projectId: Id, courseId: Id, noteId: Id, title: string, body: string) => WorkspaceChange;
  update_note_tags: (projectId: Id, courseId: Id, noteId: Id, tags: string[]) => WorkspaceChange;
  delete_course_paper: (projectId: Id, paperId: Id) => WorkspaceChange;
  delete_course_note: (projectId: Id, courseId: Id, noteId: Id) => WorkspaceChange;
  // An empty parent adds a root.
  add_mind_map_node: (projectId: Id, courseId: Id, title: string, parentId?: Id, kind?: NodeKind) => WorkspaceChange;
  rename_mind_map_node: (projectId: Id, courseId: Id, nodeId: Id, title: string) => WorkspaceChange;
  move_mind_map_node: (
    projectId: Id,
    courseId: Id,
    nodeId: Id,
    parentId: Id,
    beforeId?: Id,
    afterId?: Id,
  ) => WorkspaceChange;
  delete_mind_map_node: (projectId: Id, courseId: Id, nodeId: Id) => WorkspaceChange;
  bootstrap_mind_map: (projectId: Id, courseId: Id) => WorkspaceChange;
  // A draft from the course's material, or from one paper's abstract; nothing is written.
  classify_course_knowledge: (
    projectId: Id,
    courseId: Id,
    paperId?: Id | null,
  ) => Answer<{ data: ClassificationDraft; meta: AiMeta; message: string }>;
  // Appends the draft under a new root of the course's map.
  apply_course_classification: (
    projectId: Id,
    courseId: Id,
    categories: ConfirmedCategory[],
    provider: string,
  ) => WorkspaceChange;
  // Not stored: the page draws it and may save the drawing.
  generate_detailed_mind_map: (
    projectId: Id,
    courseId: Id,
    paperId?: Id | null,
  ) => Answer<{ data: DetailedMap; meta: AiMeta; message: string }>;
  // Opens a save dialog; the file always ends in ".png". A cancelled dialog answers `cancelled`.
  save_mind_map_image: (
    dataUrl: string,
    defaultName?: string,
  ) => Answer<{ cancelled: boolean; path?: string; message: string }>;
  // A save dialog for the backup of all data; the file always ends in ".json".
  export_all_data: () => Answer<{ cancelled: boolean; path?: string; message: string }>;
  // An open dialog; the chosen backup replaces all data, and the answer carries the new workspace.
  import_all_data: () => Answer<{ cancelled: boolean; message: string; projects?: Project[] }>;
  fetch_paper_fulltext: (url: string, doi?: string) => Answer<FullText, FullTextFailure>;
  cancel_search: () => Answer<{ cancelled: true; message: string }>;
  check_oa_status: (doi: string) => Answer<OpenAccessStatus, OpenAccessStatus>;
  // Opens the address in the docked browser panel.
  open_paper_source: (url: string) => Answer<{ url: string; mode: "docked"; message: string }>;
  // Opens a file dialog; a cancelled one answers ok with `cancelled` and no message.
  pick_and_attach_paper_file: (projectId: Id, paperId: Id) => Answer<Workspace & { cancelled?: boolean; message?: string }>;
  // The saved paper stays in the project.
  dismiss_paper_access_item: (projectId: Id, paperId: Id) => WorkspaceChange;
  clear_paper_access_queue: (projectId: Id) => WorkspaceChange;
  // Blocks every full-text fetch until close_reader_login.
  open_reader_login: (url: string) => Answer<{ message: string }>;
  close_reader_login: () => Answer<{ message: string }>;
  // Deletes every store's data at once; the page asks first.
  clear_all_data: () => Answer<{
    message: string;
    projects: Project[];
    history: HistoryEntry[];
    favorites: Paper[];
    research_sessions: { sessions: ResearchSession[]; alerts: ResearchAlert[] };
    ai_project_history: AIProjectRun[];
    chat_transcripts: unknown[];
  }>;
  get_app_info: () => Answer<{ data: AppInfo }>;
  // Never fails: no repository, no network and an unreadable answer are messages in `data`.
  check_update: () => Answer<{ data: UpdateCheck }>;
  // Opens a save dialog; the report always ends in ".json". A cancelled dialog answers `cancelled`.
  export_diagnostics: () => Answer<{ cancelled: boolean; path?: string; message: string }>;
  add_flashcard: (projectId: Id, courseId: Id, front: string, back: string) => WorkspaceChange;
  delete_flashcard: (projectId: Id, courseId: Id, cardId: Id) => WorkspaceChange;
  // The token makes a repeated submission of the same review count once.
  review_flashcard: (projectId: Id, courseId: Id, cardId: Id, remembered: boolean, token: string) => WorkspaceChange;
  generate_flashcards: (projectId: Id, courseId: Id, source: FlashcardSource) => WorkspaceChange<{ generated: number }>;
  add_task: (projectId: Id, courseId: Id, title: string, dueDate: string) => WorkspaceChange;
  toggle_task: (projectId: Id, courseId: Id, taskId: Id) => WorkspaceChange;
  delete_task: (projectId: Id, courseId: Id, taskId: Id) => WorkspaceChange;
  add_term: (projectId: Id, courseId: Id, term: string, definition: string) => WorkspaceChange;
  delete_term: (projectId: Id, courseId: Id, termId: Id) => WorkspaceChange;
  // An empty status keeps the stored one; a null progress keeps the stored progress.
  set_reading_status: (
    paper: Paper,
    status: ReadingStatus | "",
    progress: number | null,
  ) => Answer<{ favorites: Paper[]; message: string }>;
  lookup_dois: (values: string[]) => Answer<{ found: Paper[]; failed: string[]; message: string }>;
  // A review draft of the first 20 papers; nothing is stored.
  generate_literature_review: (
    papers: Paper[],
    focus?: string,
  ) => Answer<{ data: LiteratureReview; meta: Record<string, unknown>; message: string }>;
  // A comparison of the first 8 papers (at least two), each sent with a `paper_id`.
  compare_papers: (
    papers: Paper[],
    focus?: string,
    question?: string,
  ) => Answer<{ data: PaperComparison; meta: Record<string, unknown>; message: string }>;
  save_research_session: (
    session: Omit<ResearchSession, "id" | "filters"> & { id?: Id; filters: SessionFilters },
  ) => Answer<{ session: ResearchSession; sessions: ResearchSession[]; message: string }>;
  get_research_sessions: () => Answer<{ sessions: ResearchSession[] }>;
  load_research_session: (sessionId: Id) => Answer<{ session: ResearchSession; message: string }, { session: null }>;
  delete_research_session: (sessionId: Id) => Answer<{ removed: boolean; sessions: ResearchSession[] }>;
  get_paper_relations: (
    paper: Paper,
    limit?: number,
  ) => Answer<
    {
      source: string;
      paper: Paper;
      citation_count: number | null;
      reference_count: number | null;
      nodes: RelationNode[];
      edges: RelationEdge[];
      similar: Paper[];
    },
    { code: string; nodes: RelationNode[]; edges: RelationEdge[] }
  >;
  save_research_alert: (
    alert: Omit<ResearchAlert, "id"> & { id?: Id },
  ) => Answer<{ alert: ResearchAlert; alerts: ResearchAlert[]; message: string }>;
  get_research_alerts: () => Answer<{ alerts: ResearchAlert[] }>;
  delete_research_alert: (alertId: Id) => Answer<{ removed: boolean; alerts: ResearchAlert[] }>;
  // Opens with the desktop's default program.
  open_local_file: (path: string) => Answer<{ message: string }>;
  open_local_folder: (path: string) => Answer<{ message: string }>;
  // At most 60 results over papers, research tasks, evidence, notes and extracted file texts.
  search_all: (query: string) => Answer<{ results: GlobalSearchResult[]; message: string }>;
  // Only into an empty workspace.
  import_sample_data: () => WorkspaceChange;
  open_data_folder: () => Answer<{ message: string }>;
  // Saved as today's report (replacing an earlier one of the day) and opened.
  export_weekly_report: (markdown: string) => Answer<{ message: string }>;
  toggle_fullscreen: () => Answer<{ message: string }>;
}

// Methods that open a file dialog in the desktop program; in a plain browser the page asks for
// the files itself first.
const FILE_PICKS: Partial<Record<MethodName, FilePick>> = {
  // The desktop dialog's "学习资料" filter; the browser's own dialog still offers all files.
  add_course_files: { multiple: true, accept: ".pdf,.ppt,.pptx,.doc,.docx,.txt,.md,.png,.jpg,.jpeg" },
  select_chat_attachments: { multiple: true },
  pick_and_attach_paper_file: { multiple: false, accept: ".pdf,.html,.txt" },
  import_course_note_txt: { multiple: false, accept: ".txt" },
  // The desktop dialog's "学习资料" filter.
  pick_document_for_ingest: { multiple: false, accept: ".pdf,.pptx,.docx,.txt,.md" },
  // The desktop dialog's "JSON 备份" filter.
  import_all_data: { multiple: false, accept: ".json" },
};

type Arguments<K extends MethodName> = Parameters<Signatures[K]>;
type AnswerOf<K extends MethodName> = ReturnType<Signatures[K]>;

// Each name listed on both sides with as many parameters as the native member; the type
// check names each method where that is not so.
type Checked = {
  [K in MethodName | keyof Signatures]: K extends MethodName
    ? K extends keyof Signatures
      ? Required<Parameters<Signatures[K]>>["length"] extends (typeof METHODS)[K]
        ? true
        : "takes another number of parameters than the native member"
      : "has no signature"
    : "is not in METHODS";
};
type AllTrue<T extends Record<keyof T, true>> = T;
export type SignaturesMatchMethods = AllTrue<Checked>;

export type MethodCall<K extends MethodName> = (...args: Arguments<K>) => Promise<AnswerOf<K>>;
export type TypedMethod<K extends MethodName> = MethodCall<K> & { quiet: MethodCall<K> };

function typed<K extends MethodName>(name: K): TypedMethod<K> {
  const sender =
    (options: CallOptions): MethodCall<K> =>
    (...args) =>
      callWith({ ...options, pick: FILE_PICKS[name] }, name, ...args) as Promise<AnswerOf<K>>;
  return Object.assign(sender({}), { quiet: sender({ quiet: true }) });
}

export type Api = { readonly [K in MethodName]: TypedMethod<K> };

// The answer of a typed function: `Answered<typeof api.search>`.
export type Answered<F> = F extends (...args: never[]) => Promise<infer A> ? A : never;

export const api = Object.fromEntries((Object.keys(METHODS) as MethodName[]).map((name) => [name, typed(name)])) as Api;
