// Word documents become notes here, in the page: the backend only reads the file (converting a
// legacy .doc through LibreOffice first), mammoth turns it into HTML, and the embedded pictures
// are stored through the backend one by one before the note takes its final body.
import { assetUrl } from '../../api/asset';
import {
  attachSourceFile,
  convertDocToDocxBase64,
  createNote,
  getNote,
  readFileAsBase64,
  saveNoteImage,
  updateNote,
} from '../../api/commands';
import type { Id, Note } from '../../api/types';

export interface WordImportResult {
  sourcePath: string;
  noteId: Id | null;
  title: string | null;
  error: string | null;
  warnings: string[];
}

/** The last component of a path, split at "/" and "\". */
export function fileNameOf(path: string): string {
  return path.split(/[/\\]/).pop() ?? '';
}

/**
 * A note title for a file: its name without the part from the last dot, unless that dot starts
 * the name (".docx" stays ".docx"); "未命名" when the path ends in a separator.
 */
export function fileStem(path: string): string {
  const name = fileNameOf(path);
  if (name === '') return '未命名';
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

/** True for a legacy Word file (".doc", any letter case), which must be converted first. */
export function isLegacyDoc(path: string): boolean {
  return path.toLowerCase().endsWith('.doc');
}

/**
 * The picture's type as a file extension: the subtype without a suffix, an "x-" prefix or a
 * vendor tree ("image/svg+xml" gives "svg", "image/x-emf" "emf", "image/vnd.microsoft.icon"
 * "icon"); "png" for an image type without one, "bin" for a type that is not an image type.
 */
export function imageExtension(contentType: string): string {
  const [type, subtype = ''] = contentType.toLowerCase().split('/', 2);
  const extension = subtype
    .split('+')[0]
    .replace(/^x-/, '')
    .split('.')
    .pop()!
    .replace(/[^a-z0-9]/g, '');
  if (extension) return type === 'image' ? extension : 'bin';
  return type === 'image' ? 'png' : 'bin';
}

/** The name a picture is offered to the backend under; only its extension is kept there. */
export function wordImageFileName(counter: number, contentType: string, now: number = Date.now()): string {
  return `word-${now}-${counter}.${imageExtension(contentType)}`;
}

export interface EmbeddedPicture {
  /** The whole img element as it stands in the HTML. */
  element: string;
  contentType: string;
  base64: string;
}

const IMG_ELEMENT = /<img\b[^>]*>/gi;
// Any type at all: the converter writes the type the document declares (or "null" when it
// declares none), and every picture that stays embedded is dropped by the editor.
const DATA_SRC = /(\ssrc\s*=\s*)(["'])data:([A-Za-z0-9.+-]*(?:\/[A-Za-z0-9.+-]*)?);base64,([^"']*)\2/i;

/** The img elements whose src is an embedded base64 picture, in document order. */
export function embeddedPictures(html: string): EmbeddedPicture[] {
  const pictures: EmbeddedPicture[] = [];
  for (const [element] of html.matchAll(IMG_ELEMENT)) {
    const src = DATA_SRC.exec(element);
    if (src) pictures.push({ element, contentType: src[3], base64: src[4] });
  }
  return pictures;
}

/** The same element with only its src changed, the other attributes kept in their order. */
export function withSource(element: string, src: string): string {
  return element.replace(DATA_SRC, (_all, lead: string, quote: string) => `${lead}${quote}${src}${quote}`);
}

/** What a picture that could not be stored leaves in the note, in its place. */
export function unstoredPictureMark(number: number, contentType: string): string {
  return `【图片未能保存：第 ${number} 张，${contentType || '未知类型'}】`;
}

/**
 * Stores the embedded pictures through `save` and points their elements at the stored files. The
 * counter advances for every picture, stored or not. A picture that cannot be stored is named in
 * `failures` and leaves a visible mark in its place: left embedded, it would be dropped without a
 * word the first time the note is saved from the editor. Each replacement goes to the first
 * occurrence of its element, so identical pictures are replaced in turn.
 */
export async function storeEmbeddedPictures(
  html: string,
  save: (fileName: string, base64: string) => Promise<string>,
  now: () => number = Date.now,
  failures: string[] = [],
): Promise<string> {
  const replacements: Array<[string, string]> = [];
  let counter = 0;
  for (const picture of embeddedPictures(html)) {
    const number = counter + 1;
    const fileName = wordImageFileName(counter++, picture.contentType, now());
    try {
      const path = await save(fileName, picture.base64);
      replacements.push([picture.element, withSource(picture.element, assetUrl(path))]);
    } catch (err) {
      failures.push(`第 ${number} 张图片（${picture.contentType || '未知类型'}）未能保存: ${errorText(err)}`);
      replacements.push([picture.element, unstoredPictureMark(number, picture.contentType)]);
    }
  }
  let out = html;
  for (const [from, to] of replacements) {
    const at = out.indexOf(from);
    if (at >= 0) out = out.slice(0, at) + to + out.slice(at + from.length);
  }
  return out;
}

/**
 * The body of a note whose .doc could not be read: what happened and what to do about it. This
 * program reads a .doc through LibreOffice, run as soffice.
 */
export const UNREADABLE_DOC_NOTICE = [
  '<p>⚠️ <strong>未能解析此 .doc 文件正文</strong></p>',
  '<p>本程序通过 LibreOffice（soffice 命令）把 .doc 转换后读取正文，这次转换没有成功：本机可能未安装 LibreOffice，或文件已损坏、受密码保护。</p>',
  '<p>当前可用：通过下方"DOC"按钮用系统默认应用打开原文件。</p>',
  '<p>安装 LibreOffice（确认能运行 soffice 命令）后，重新导入即可解析正文并支持全文搜索。</p>',
].join('');

/** The backend answers its error text; the converter throws Errors. */
export function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

function base64ToArrayBuffer(base64: string): ArrayBuffer {
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes.buffer;
}

async function attachQuietly(noteId: Id, path: string, fileType: 'doc' | 'docx', warnings: string[]) {
  try {
    await attachSourceFile(noteId, path, fileType);
  } catch (err) {
    warnings.push(`原文件关联失败: ${errorText(err)}`);
  }
}

/**
 * One Word file as one note in `folderId`. Fails when a .docx cannot be read or the note cannot
 * be written; a .doc that cannot be converted still becomes a note, with a notice as its body and
 * the file attached so it can be opened with the desktop's own application.
 */
export async function importWordFile(path: string, folderId: Id | null): Promise<{ note: Note; warnings: string[] }> {
  const warnings: string[] = [];
  const title = fileStem(path);
  const legacy = isLegacyDoc(path);

  let base64: string | null;
  if (legacy) {
    base64 = await convertDocToDocxBase64(path).catch((err: unknown) => {
      warnings.push(`.doc 转换失败: ${errorText(err)}`);
      return null;
    });
  } else {
    base64 = await readFileAsBase64(path);
  }

  if (base64 === null) {
    const note = await createNote({ title, content: UNREADABLE_DOC_NOTICE, folder_id: folderId });
    await attachQuietly(note.id, path, 'doc', warnings);
    return { note: await getNote(note.id), warnings };
  }

  // The converter is loaded on the first Word import only.
  const { default: mammoth } = await import('mammoth');
  const converted = await mammoth.convertToHtml({ arrayBuffer: base64ToArrayBuffer(base64) });
  for (const m of converted.messages) {
    if (m.type === 'warning' || m.type === 'error') warnings.push(m.message);
  }
  const html = converted.value || '<p></p>';

  const note = await createNote({ title, content: html, folder_id: folderId });
  const stored = await storeEmbeddedPictures(html, (fileName, data) => saveNoteImage(note.id, fileName, data), Date.now, warnings);
  if (stored !== html) await updateNote(note.id, { title, content: stored, folder_id: folderId });
  await attachQuietly(note.id, path, legacy ? 'doc' : 'docx', warnings);
  return { note: await getNote(note.id), warnings };
}

/** Several Word files, strictly one after another; a failed file is reported and the rest go on. */
export async function importWordFiles(paths: string[], folderId: Id | null): Promise<WordImportResult[]> {
  const results: WordImportResult[] = [];
  for (const sourcePath of paths) {
    try {
      const { note, warnings } = await importWordFile(sourcePath, folderId);
      results.push({ sourcePath, noteId: note.id, title: note.title, error: null, warnings });
    } catch (err) {
      results.push({ sourcePath, noteId: null, title: null, error: errorText(err), warnings: [] });
    }
  }
  return results;
}
