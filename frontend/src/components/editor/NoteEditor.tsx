import type { Editor } from '@tiptap/core';
import { useEditor } from '@tiptap/react';
import { App, Input, Modal } from 'antd';
import { useEffect, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState, type Ref } from 'react';
import { saveNoteImage, saveNoteImageFromPath } from '../../api/commands';
import { assetUrl } from '../../api/asset';
import { openFilesDialog } from '../../api/platform';
import { AiWritePopup } from './AiWritePopup';
import { changesBody, isReading, readPieceRange } from './bodyPieces';
import { EditorToolbar } from './EditorToolbar';
import { editorExtensions, editorMarkdown } from './extensions';
import { wordStats, type WordStats } from './wordStats';
import './editor.css';

/** What a page can ask of its editor beyond the change callback. */
export interface NoteEditorHandle {
  /** Reports a pending change at once and returns the body as it stands now. */
  flush(): string;
  /**
   * Returns the body as it stands now without reporting a pending change: the caller takes it
   * over (a save, which shows the saved body with the saved note in one redraw).
   */
  take(): string;
  /** Drops a change not reported yet: the page throws the edits away. */
  discard(): void;
}

export interface NoteEditorProps {
  content: string;
  onChange: (markdown: string) => void;
  /**
   * Called at once for a change of a long body, whose Markdown is reported after a pause in
   * typing: the page's unsaved mark follows the key, not the report.
   */
  onEdit?: () => void;
  placeholder?: string;
  noteId?: number;
  onWikiLinkClick?: (title: string) => void;
  handle?: Ref<NoteEditorHandle>;
}

const IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'svg'];
const NO_NOTE_WARNING = '请先保存笔记后再插入图片';
// Above this size a body is written out after a pause in typing instead of after every key, so
// that typing in a long note stays immediate; a save always takes the body as it stands. Writing
// out such a body holds the page for a while, so the pause is longer than the gap between two
// keys of someone typing slowly. Such a body is also drawn only near the view (see editor.css).
const LARGE_DOCUMENT = 100_000;
const LARGE_DOCUMENT_DELAY_MS = 1000;

function readAsBase64(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result);
      resolve(url.slice(url.indexOf(',') + 1));
    };
    reader.onerror = () => reject(reader.error ?? new Error('读取失败'));
    reader.readAsDataURL(file);
  });
}

function imageFiles(list: FileList | null | undefined): File[] {
  return Array.from(list ?? []).filter((file) => file.type.startsWith('image/'));
}

/**
 * The place of the editor's view in the page. The stock React host moves the view in and then
 * builds every node view again for node views drawn by React, which redraws the whole document: a
 * long note was drawn twice on opening (and once more on leaving). This editor's node views are
 * plain DOM, made once with the view.
 */
function EditorSurface({ editor, className }: { editor: Editor; className: string }) {
  const host = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const element = host.current;
    const holder = editor.view.dom.parentNode;
    if (!element || !holder || holder === element) return;
    element.append(...Array.from(holder.childNodes));
    editor.view.updateRoot();
    editor.setOptions({ element });
  }, [editor]);
  return <div ref={host} className={className} />;
}

/** The rich-text editor of note bodies: Markdown in, Markdown out. */
export function NoteEditor({ content, onChange, onEdit, placeholder, noteId, onWikiLinkClick, handle }: NoteEditorProps) {
  const { message } = App.useApp();
  const [stats, setStats] = useState<WordStats | null>(null);
  const [linkOpen, setLinkOpen] = useState(false);
  const [linkHref, setLinkHref] = useState('');

  // The latest callbacks, read by the editor's handlers without rebuilding the editor.
  const latest = useRef({ onChange, onEdit, onWikiLinkClick, noteId, message });
  latest.current = { onChange, onEdit, onWikiLinkClick, noteId, message };
  // The body the editor last reported or was given: a content input equal to it is no news.
  const known = useRef(content);
  const pending = useRef<number | null>(null);

  const extensions = useMemo(
    () =>
      editorExtensions({
        placeholder,
        onWikiLinkClick: (title) => latest.current.onWikiLinkClick?.(title),
        savePicture: (fileName, base64) => {
          const id = latest.current.noteId;
          return id === undefined ? null : saveNoteImage(id, fileName, base64).then(assetUrl);
        },
      }),
    [placeholder],
  );

  const report = (editor: Editor) => {
    if (pending.current !== null) window.clearTimeout(pending.current);
    pending.current = null;
    const markdown = editorMarkdown(editor);
    // A change that writes out the same body (the empty paragraph the editor keeps at the end of a
    // document ending in a list, an edit undone) is no change of the note.
    if (markdown === known.current) return markdown;
    known.current = markdown;
    latest.current.onChange(markdown);
    return markdown;
  };

  const countWords = (editor: Editor) => setStats(wordStats(editor.getText({ blockSeparator: '\n\n' })));

  const insertImages = async (editor: Editor, sources: Array<() => Promise<string>>) => {
    for (const save of sources) {
      try {
        const path = await save();
        editor.chain().focus().insertImage({ src: assetUrl(path) }).run();
      } catch (err) {
        latest.current.message.error(`图片插入失败: ${String(err)}`);
      }
    }
  };

  const takeImageFiles = (editor: Editor, files: File[]) => {
    const id = latest.current.noteId;
    if (id === undefined) {
      latest.current.message.warning(NO_NOTE_WARNING);
      return;
    }
    void insertImages(
      editor,
      files.map((file) => async () => saveNoteImage(id, file.name, await readAsBase64(file))),
    );
  };

  const editor = useEditor(
    {
      extensions,
      content,
      shouldRerenderOnTransaction: false,
      editorProps: {
        attributes: (state) => ({
          class:
            state.doc.content.size < LARGE_DOCUMENT && !isReading(state) ? 'note-editor-content' : 'note-editor-content note-editor-content-long',
        }),
        handlePaste: (_view, event) => {
          const files = imageFiles(event.clipboardData?.files);
          if (files.length === 0 || !editorRef.current) return false;
          event.preventDefault();
          takeImageFiles(editorRef.current, files);
          return true;
        },
        handleDrop: (view, event, _slice, moved) => {
          const files = imageFiles(event.dataTransfer?.files);
          if (moved || files.length === 0 || !editorRef.current) return false;
          event.preventDefault();
          const at = view.posAtCoords({ left: event.clientX, top: event.clientY });
          if (at) editorRef.current.commands.setTextSelection(at.pos);
          takeImageFiles(editorRef.current, files);
          return true;
        },
      },
      // A long body read in pieces is counted once all of it is in.
      onCreate: ({ editor: e }) => {
        if (!isReading(e.state)) countWords(e);
      },
      onTransaction: ({ editor: e, transaction }) => {
        if (readPieceRange(transaction) && !isReading(e.state)) countWords(e);
      },
      onUpdate: ({ editor: e, transaction, appendedTransactions }) => {
        if (!changesBody([transaction, ...appendedTransactions])) return;
        if (pending.current !== null) window.clearTimeout(pending.current);
        if (e.state.doc.content.size < LARGE_DOCUMENT && !isReading(e.state)) {
          report(e);
          countWords(e);
        } else {
          latest.current.onEdit?.();
          pending.current = window.setTimeout(() => {
            report(e);
            countWords(e);
          }, LARGE_DOCUMENT_DELAY_MS);
        }
      },
    },
    [extensions],
  );
  const editorRef = useRef<Editor | null>(null);
  editorRef.current = editor;

  // A new body from outside replaces the document without being reported back as an edit.
  useEffect(() => {
    if (!editor || content === known.current) return;
    known.current = content;
    if (pending.current !== null) window.clearTimeout(pending.current);
    pending.current = null;
    editor.commands.setContent(content, { emitUpdate: false });
    if (!isReading(editor.state)) countWords(editor);
  }, [editor, content]);

  // The editor goes before its content element unmounts: that unmount resets the node views,
  // which first draws every block of the document again, seconds on a long note, only for the
  // drawing to be thrown away with the page. A destroyed editor is left alone there.
  // A change still waiting for its report is reported first: what was typed is never lost with
  // the editor (a page that is going away itself no longer listens).
  useLayoutEffect(
    () => () => {
      if (editor && pending.current !== null && !editor.isDestroyed) report(editor);
      pending.current = null;
      editor?.destroy();
    },
    // report only reads refs
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [editor],
  );

  useImperativeHandle(
    handle,
    () => ({
      flush: () => (editor && pending.current !== null ? report(editor) : known.current),
      take: () => {
        if (!editor || pending.current === null) return known.current;
        window.clearTimeout(pending.current);
        pending.current = null;
        known.current = editorMarkdown(editor);
        return known.current;
      },
      discard: () => {
        if (pending.current !== null) window.clearTimeout(pending.current);
        pending.current = null;
      },
    }),
    // report only reads refs
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [editor],
  );

  const pickImages = async () => {
    if (!editor) return;
    const id = latest.current.noteId;
    if (id === undefined) {
      message.warning(NO_NOTE_WARNING);
      return;
    }
    let paths: string[] | null;
    try {
      paths = await openFilesDialog([{ name: '图片', extensions: IMAGE_EXTENSIONS }]);
    } catch (err) {
      message.error(`图片插入失败: ${String(err)}`);
      return;
    }
    if (!paths) return;
    await insertImages(
      editor,
      paths.map((path) => () => saveNoteImageFromPath(id, path)),
    );
  };

  const openLinkDialog = () => {
    setLinkHref((editor?.getAttributes('link').href as string | undefined) ?? '');
    setLinkOpen(true);
  };

  const applyLink = () => {
    if (editor) {
      const href = linkHref.trim();
      const chain = editor.chain().focus().extendMarkRange('link');
      if (href) chain.setLink({ href }).run();
      else chain.unsetLink().run();
    }
    setLinkOpen(false);
    setLinkHref('');
  };

  if (!editor) return null;
  return (
    <div className="note-editor">
      <EditorToolbar editor={editor} onInsertLink={openLinkDialog} onInsertImage={() => void pickImages()} />
      <EditorSurface editor={editor} className="note-editor-body" />
      <AiWritePopup editor={editor} />
      {stats && (
        <div className="note-editor-footer">
          <span>{stats.words} 字</span>
          <span>{stats.characters} 字符</span>
          <span>{stats.readingTime} 阅读</span>
        </div>
      )}
      <Modal
        title="插入链接"
        width={420}
        open={linkOpen}
        okText="确定"
        cancelText="取消"
        onOk={applyLink}
        onCancel={() => {
          setLinkOpen(false);
          setLinkHref('');
        }}
        destroyOnHidden
      >
        <Input
          autoFocus
          value={linkHref}
          placeholder="请输入链接地址，如 https://example.com"
          onChange={(event) => setLinkHref(event.target.value)}
          onPressEnter={applyLink}
        />
        <div className="note-editor-link-note">留空并确定将移除当前链接</div>
      </Modal>
    </div>
  );
}
