// One function per backend command the interface uses. Each sends its parameters under the
// command's camelCase keys and resolves with the command's JSON result unchanged; an undefined
// parameter is left out of the call so that the backend's default applies.
import { invoke } from './client';
import type {
  AiConversation,
  AiMessage,
  AiModel,
  AiModelInput,
  AiWriteAction,
  ConverterStatus,
  CreateTaskInput,
  DailyWritingStat,
  DashboardStats,
  ExportResult,
  Folder,
  GraphData,
  Id,
  ImportMode,
  ImportResult,
  LinkTarget,
  Note,
  NoteInput,
  NoteLink,
  NoteQuery,
  NoteTemplate,
  NoteTemplateInput,
  OpenMarkdownChoice,
  OpenMarkdownResult,
  OrphanImageClean,
  OrphanImageScan,
  PageResult,
  PdfImportResult,
  RemoteSnapshot,
  ScannedFile,
  SearchResult,
  SourceFileType,
  SyncHistoryItem,
  SyncManifest,
  SyncResult,
  SyncScope,
  SystemInfo,
  Tag,
  Task,
  TaskLinkInput,
  TaskQuery,
  TaskStats,
  UpdateTaskInput,
  WebDavConfig,
} from './types';

// Notes, trash and daily notes

export const createNote = (input: NoteInput) => invoke<Note>('create_note', { input });
export const updateNote = (id: Id, input: NoteInput) => invoke<Note>('update_note', { id, input });
export const getNote = (id: Id) => invoke<Note>('get_note', { id });
export const listNotes = (query: NoteQuery) => invoke<PageResult>('list_notes', { query });
export const togglePin = (id: Id) => invoke<boolean>('toggle_pin', { id });
export const moveNoteToFolder = (noteId: Id, folderId: Id | null) =>
  invoke<void>('move_note_to_folder', { noteId, folderId });
export const deleteNote = (id: Id) => invoke<void>('delete_note', { id });
export const trashAllNotes = () => invoke<number>('trash_all_notes');
export const restoreNote = (id: Id) => invoke<void>('restore_note', { id });
export const permanentDeleteNote = (id: Id) => invoke<void>('permanent_delete_note', { id });
export const listTrash = (page?: number, pageSize?: number) =>
  invoke<PageResult>('list_trash', { page, pageSize });
export const emptyTrash = () => invoke<number>('empty_trash');
export const getDaily = (date: string) => invoke<Note | null>('get_daily', { date });
export const getOrCreateDaily = (date: string) => invoke<Note>('get_or_create_daily', { date });
export const listDailyDates = (year: number, month: number) =>
  invoke<string[]>('list_daily_dates', { year, month });
export const exportSingleNote = (id: Id, filePath: string) =>
  invoke<void>('export_single_note', { id, filePath });

// Folders

/** Leave `parentId` undefined for a top-level folder: the key is then not sent at all. */
export const createFolder = (name: string, parentId?: Id) =>
  invoke<void>('create_folder', { name, parentId });
export const renameFolder = (id: Id, name: string) => invoke<void>('rename_folder', { id, name });
export const deleteFolder = (id: Id) => invoke<void>('delete_folder', { id });
export const listFolders = () => invoke<Folder[]>('list_folders');
/** `newParentId` null moves the folder to the top level (sent as JSON null). */
export const moveFolder = (id: Id, newParentId: Id | null) =>
  invoke<void>('move_folder', { id, newParentId });
export const reorderFolders = (orderedIds: Id[]) => invoke<void>('reorder_folders', { orderedIds });

// Tags, links, search and graph

export const createTag = (name: string, color?: string | null) => invoke<Tag>('create_tag', { name, color });
export const listTags = () => invoke<Tag[]>('list_tags');
export const renameTag = (id: Id, name: string) => invoke<void>('rename_tag', { id, name });
export const deleteTag = (id: Id) => invoke<void>('delete_tag', { id });
export const addTagToNote = (noteId: Id, tagId: Id) => invoke<void>('add_tag_to_note', { noteId, tagId });
export const removeTagFromNote = (noteId: Id, tagId: Id) =>
  invoke<void>('remove_tag_from_note', { noteId, tagId });
export const getNoteTags = (noteId: Id) => invoke<Tag[]>('get_note_tags', { noteId });
export const listNotesByTag = (tagId: Id, page?: number, pageSize?: number) =>
  invoke<PageResult>('list_notes_by_tag', { tagId, page, pageSize });
export const syncNoteLinks = (sourceId: Id, targetIds: Id[]) =>
  invoke<void>('sync_note_links', { sourceId, targetIds });
export const getBacklinks = (noteId: Id) => invoke<NoteLink[]>('get_backlinks', { noteId });
export const searchLinkTargets = (keyword: string, limit?: number) =>
  invoke<LinkTarget[]>('search_link_targets', { keyword, limit });
export const findNoteIdByTitleLoose = (title: string) =>
  invoke<Id | null>('find_note_id_by_title_loose', { title });
/** The pages send no `limit`, so the backend's default count applies. */
export const searchNotes = (query: string, limit?: number) =>
  invoke<SearchResult[]>('search_notes', { query, limit });
export const getGraphData = () => invoke<GraphData>('get_graph_data');

// Files, images, import and export, templates

export const scanMarkdownFolder = (path: string) => invoke<ScannedFile[]>('scan_markdown_folder', { path });
export const importSelectedFiles = (filePaths: string[], folderId: Id | null) =>
  invoke<ImportResult>('import_selected_files', { filePaths, folderId });
/**
 * Without a choice, a note edited in the program since it last took the file's text is not
 * replaced when the file changed too: the result says `conflict`, and the file is opened again
 * with the user's choice.
 */
export const openMarkdownFile = (filePath: string, choice?: OpenMarkdownChoice) =>
  invoke<OpenMarkdownResult>('open_markdown_file', { filePath, choice });
export const takePendingOpenMdPath = () => invoke<string | null>('take_pending_open_md_path');
export const exportNotes = (outputDir: string, folderId: Id | null) =>
  invoke<ExportResult>('export_notes', { outputDir, folderId });
export const saveNoteImage = (noteId: Id, fileName: string, base64Data: string) =>
  invoke<string>('save_note_image', { noteId, fileName, base64Data });
export const saveNoteImageFromPath = (noteId: Id, sourcePath: string) =>
  invoke<string>('save_note_image_from_path', { noteId, sourcePath });
export const scanOrphanImages = () => invoke<OrphanImageScan>('scan_orphan_images');
export const cleanOrphanImages = (paths: string[]) => invoke<OrphanImageClean>('clean_orphan_images', { paths });
export const listTemplates = () => invoke<NoteTemplate[]>('list_templates');
export const createTemplate = (input: NoteTemplateInput) => invoke<void>('create_template', { input });
export const updateTemplate = (id: Id, input: NoteTemplateInput) =>
  invoke<void>('update_template', { id, input });
export const deleteTemplate = (id: Id) => invoke<void>('delete_template', { id });
export const importPdfs = (paths: string[], folderId: Id | null) =>
  invoke<PdfImportResult[]>('import_pdfs', { paths, folderId });
export const getConverterStatus = () => invoke<ConverterStatus>('get_converter_status');
export const convertDocToDocxBase64 = (path: string) => invoke<string>('convert_doc_to_docx_base64', { path });
export const attachSourceFile = (noteId: Id, sourcePath: string, fileType: SourceFileType) =>
  invoke<void>('attach_source_file', { noteId, sourcePath, fileType });
/** An empty or null result means the note has no source file. */
export const getSourceFileAbsolutePath = (noteId: Id) =>
  invoke<string | null>('get_source_file_absolute_path', { noteId });
export const readFileAsBase64 = (path: string) => invoke<string>('read_file_as_base64', { path });

// Dashboard, system and settings

export const getSystemInfo = () => invoke<SystemInfo>('get_system_info');
export const getDashboardStats = () => invoke<DashboardStats>('get_dashboard_stats');
export const getWritingTrend = (days?: number) => invoke<DailyWritingStat[]>('get_writing_trend', { days });
/** Fails when the key has no value; callers turn that into their default. */
export const getConfig = (key: string) => invoke<string>('get_config', { key });
export const setConfig = (key: string, value: string) => invoke<void>('set_config', { key, value });

// Tasks

export const listTasks = (query: TaskQuery) => invoke<Task[]>('list_tasks', { query });
export const createTask = (input: CreateTaskInput) => invoke<number>('create_task', { input });
export const updateTask = (id: Id, input: UpdateTaskInput) => invoke<Task>('update_task', { id, input });
export const toggleTaskStatus = (id: Id) => invoke<void>('toggle_task_status', { id });
export const deleteTask = (id: Id) => invoke<void>('delete_task', { id });
export const addTaskLink = (taskId: Id, input: TaskLinkInput) => invoke<void>('add_task_link', { taskId, input });
export const removeTaskLink = (linkId: Id) => invoke<void>('remove_task_link', { linkId });
export const getTaskStats = () => invoke<TaskStats>('get_task_stats');
export const snoozeTaskReminder = (id: Id, minutes: number) =>
  invoke<void>('snooze_task_reminder', { id, minutes });

// AI assistant

export const listAiModels = () => invoke<AiModel[]>('list_ai_models');
export const createAiModel = (input: AiModelInput) => invoke<void>('create_ai_model', { input });
export const updateAiModel = (id: Id, input: AiModelInput) => invoke<void>('update_ai_model', { id, input });
export const deleteAiModel = (id: Id) => invoke<void>('delete_ai_model', { id });
export const setDefaultAiModel = (id: Id) => invoke<void>('set_default_ai_model', { id });
export const listAiConversations = () => invoke<AiConversation[]>('list_ai_conversations');
/** The chat page sends neither key, so the backend picks the title and the default model. */
export const createAiConversation = (title?: string, modelId?: Id) =>
  invoke<AiConversation>('create_ai_conversation', { title, modelId });
export const deleteAiConversation = (id: Id) => invoke<void>('delete_ai_conversation', { id });
export const updateAiConversationModel = (id: Id, modelId: Id) =>
  invoke<void>('update_ai_conversation_model', { id, modelId });
export const listAiMessages = (conversationId: Id) => invoke<AiMessage[]>('list_ai_messages', { conversationId });
/** The answer arrives as "ai:token" / "ai:done" / "ai:error" events. */
export const sendAiMessage = (conversationId: Id, message: string, useRag: boolean) =>
  invoke<void>('send_ai_message', { conversationId, message, useRag });
export const cancelAiGeneration = (conversationId: Id) => invoke<void>('cancel_ai_generation', { conversationId });
/** The text arrives as "ai-write:token" / "ai-write:done" / "ai-write:error" events. */
export const aiWriteAssist = (action: AiWriteAction, selectedText: string, context?: string) =>
  invoke<void>('ai_write_assist', { action, selectedText, context });
export const cancelAiWriteAssist = () => invoke<void>('cancel_ai_write_assist');

// Synchronisation

export const syncExportToFile = (scope: SyncScope, targetPath: string) =>
  invoke<SyncResult>('sync_export_to_file', { scope, targetPath });
export const syncImportFromFile = (sourcePath: string, mode: ImportMode) =>
  invoke<SyncManifest>('sync_import_from_file', { sourcePath, mode });
export const syncWebdavTest = (url: string, username: string, password?: string) =>
  invoke<void>('sync_webdav_test', { url, username, password });
export const syncWebdavPush = (scope: SyncScope, config: WebDavConfig) =>
  invoke<SyncResult>('sync_webdav_push', { scope, config });
/** Without `filename` the backend pulls this machine's own package. */
export const syncWebdavPull = (mode: ImportMode, config: WebDavConfig, filename?: string) =>
  invoke<SyncManifest>('sync_webdav_pull', { mode, config, filename });
export const syncWebdavPreview = (config: WebDavConfig, filename?: string) =>
  invoke<SyncManifest>('sync_webdav_preview', { config, filename });
export const syncWebdavListSnapshots = (config: WebDavConfig) =>
  invoke<RemoteSnapshot[]>('sync_webdav_list_snapshots', { config });
export const syncSaveWebdavPassword = (username: string, password: string) =>
  invoke<void>('sync_save_webdav_password', { username, password });
export const syncHasWebdavPassword = (username: string) =>
  invoke<boolean>('sync_has_webdav_password', { username });
export const syncListHistory = (limit?: number) => invoke<SyncHistoryItem[]>('sync_list_history', { limit });
export const syncSchedulerReload = () => invoke<void>('sync_scheduler_reload');

/** A WebDAV form's values as the commands take them: an empty password field is left out. */
export function webDavConfig(url: string, username: string, password: string): WebDavConfig {
  return password === '' ? { url, username } : { url, username, password };
}
