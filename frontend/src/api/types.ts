// Records exchanged with the backend, spelled exactly as their JSON is: snake_case for the
// database-shaped records and command inputs, camelCase for the others.

/** A 64-bit row id of the database, sent and received as a JSON number. */
export type Id = number;

export interface Note {
  id: Id;
  title: string;
  content: string;
  folder_id: Id | null;
  is_daily: boolean;
  daily_date: string | null;
  is_pinned: boolean;
  word_count: number;
  created_at: string;
  updated_at: string;
  source_file_path: string | null;
  source_file_type: string | null;
}

export interface NoteInput {
  title: string;
  content: string;
  /** null: no folder; left out: the backend stores no folder either. */
  folder_id?: Id | null;
}

export interface NoteQuery {
  folder_id?: Id;
  keyword?: string;
  page?: number;
  page_size?: number;
}

export interface PageResult<T = Note> {
  items: T[];
  total: number;
  page: number;
  page_size: number;
}

export interface Folder {
  id: Id;
  name: string;
  parent_id: Id | null;
  sort_order: number;
  children: Folder[];
  note_count: number;
}

export interface Tag {
  id: Id;
  name: string;
  color: string | null;
  note_count: number;
}

export interface NoteLink {
  source_id: Id;
  source_title: string;
  context: string | null;
  updated_at: string;
}

export interface SearchResult {
  id: Id;
  title: string;
  snippet: string;
  updated_at: string;
  folder_id: Id | null;
}

export interface GraphNode {
  id: Id;
  title: string;
  is_daily: boolean;
  is_pinned: boolean;
  tag_count: number;
  link_count: number;
}

export interface GraphEdge {
  source: Id;
  target: Id;
}

export interface GraphData {
  nodes: GraphNode[];
  edges: GraphEdge[];
}

/** One hit of `search_link_targets`: [id, title]. */
export type LinkTarget = [Id, string];

export interface ScannedFile {
  path: string;
  name: string;
  size: number;
}

export interface ImportProgress {
  current: number;
  total: number;
  file_name: string;
}

export type ExportProgress = ImportProgress;

export interface ImportResult {
  imported: number;
  skipped: number;
  errors: string[];
}

export interface ExportResult {
  exported: number;
  errors: string[];
  output_dir: string;
}

export interface OpenMarkdownResult {
  noteId: Id;
  wasSynced: boolean;
  /** Nothing changed: the note was edited in the program and the file changed too. */
  conflict: boolean;
}

/** "replace": the file's text replaces the note's body, which goes to the trash; "keep": the body stays. */
export type OpenMarkdownChoice = 'replace' | 'keep';

export interface OrphanImageScan {
  count: number;
  totalBytes: number;
  paths: string[];
  truncated: boolean;
}

export interface OrphanImageClean {
  deleted: number;
  freedBytes: number;
  failed: string[];
}

export interface NoteTemplate {
  id: Id;
  name: string;
  description: string;
  content: string;
  created_at: string;
}

export interface NoteTemplateInput {
  name: string;
  description: string;
  content: string;
}

export interface PdfImportResult {
  sourcePath: string;
  noteId: Id | null;
  title: string | null;
  error: string | null;
}

export type ConverterStatus = 'libre-office' | 'windows-com' | 'none';

export type SourceFileType = 'pdf' | 'docx' | 'doc';

export interface SystemInfo {
  os: string;
  arch: string;
  appVersion: string;
  dataDir: string;
  imagesDir: string;
}

export interface DashboardStats {
  total_notes: number;
  total_folders: number;
  total_tags: number;
  total_links: number;
  today_updated: number;
  total_words: number;
}

export interface DailyWritingStat {
  date: string;
  note_count: number;
  word_count: number;
}

/** 0 urgent, 1 normal, 2 low. */
export type TaskPriority = 0 | 1 | 2;
/** 0 open, 1 done. */
export type TaskStatus = 0 | 1;
export type TaskLinkKind = 'note' | 'path' | 'url';

export interface TaskLink {
  id: Id;
  task_id: Id;
  kind: TaskLinkKind;
  target: string;
  label: string | null;
}

export interface Task {
  id: Id;
  title: string;
  description: string | null;
  priority: TaskPriority;
  important: boolean;
  status: TaskStatus;
  /** "YYYY-MM-DD" for a whole day, "YYYY-MM-DD HH:mm:ss" for a timed date. */
  due_date: string | null;
  completed_at: string | null;
  created_at: string;
  updated_at: string;
  remind_before_minutes: number | null;
  reminded_at: string | null;
  links: TaskLink[];
}

export interface TaskQuery {
  status?: TaskStatus;
  keyword?: string;
  priority?: TaskPriority;
}

export interface TaskLinkInput {
  kind: TaskLinkKind;
  target: string;
  label?: string;
}

export interface CreateTaskInput {
  title: string;
  description?: string | null;
  priority?: TaskPriority;
  important?: boolean;
  due_date?: string | null;
  remind_before_minutes?: number | null;
  links?: TaskLinkInput[];
}

export interface UpdateTaskInput {
  title?: string;
  description?: string | null;
  priority?: TaskPriority;
  important?: boolean;
  due_date?: string;
  clear_due_date?: boolean;
  remind_before_minutes?: number;
  clear_remind_before_minutes?: boolean;
}

export interface TaskStats {
  totalTodo: number;
  totalDone: number;
  urgentTodo: number;
  overdue: number;
  dueToday: number;
}

export interface AiModel {
  id: Id;
  name: string;
  provider: string;
  api_url: string;
  api_key: string | null;
  model_id: string;
  is_default: boolean;
  created_at: string;
}

export interface AiModelInput {
  name: string;
  provider: string;
  api_url: string;
  api_key?: string;
  model_id: string;
}

export interface AiConversation {
  id: Id;
  title: string;
  model_id: Id;
  created_at: string;
  updated_at: string;
}

export interface AiMessage {
  id: Id;
  conversation_id: Id;
  role: string;
  content: string;
  /** The stored JSON text of the referenced note ids, or null. */
  references: string | null;
  created_at: string;
}

export type AiWriteAction =
  | 'continue'
  | 'summarize'
  | 'rewrite'
  | 'expand'
  | 'shorten'
  | 'translate_en'
  | 'translate_zh';

export interface SyncScope {
  notes: boolean;
  images: boolean;
  pdfs: boolean;
  sources: boolean;
  settings: boolean;
}

export interface SyncStats {
  notesCount: number;
  foldersCount: number;
  tagsCount: number;
  imagesCount: number;
  pdfsCount: number;
  sourcesCount: number;
  assetsSize: number;
}

export interface SyncManifest {
  schemaVersion: number;
  device: string;
  exportedAt: string;
  appVersion: string;
  scope: SyncScope;
  stats: SyncStats;
}

export interface SyncResult {
  stats: SyncStats;
  finishedAt: string;
}

export type ImportMode = 'merge' | 'overwrite';

export interface WebDavConfig {
  url: string;
  username: string;
  /** Left out when the form's field is empty, so the backend uses the stored password. */
  password?: string;
}

export interface RemoteSnapshot {
  filename: string;
  device: string;
}

export interface SyncHistoryItem {
  id: Id;
  direction: string;
  startedAt: string;
  finishedAt: string | null;
  success: boolean;
  error: string | null;
  statsJson: string;
}

/** The outcome of one push by the timer or the tray. */
export interface SyncPushOutcome {
  success: boolean;
  error?: string;
  stats?: SyncStats;
}
