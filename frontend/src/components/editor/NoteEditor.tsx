import type { Editor } from '@tiptap/core';
import { useEditor } from '@tiptap/react';
import { App } from 'antd';
import { useEffect, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState, type Ref } from 'react';
import { assetUrl } from '../../api/asset';
import { saveNoteImageFromPath } from '../../api/commands';
import { openFilesDialog } from '../../api/platform';
import { AiWritePopup } from './AiWritePopup';
import { storeDataPictures } from './dataPictures';
import { changesBody, isReading, readPieceRange } from './bodyPieces';
import { BodyReport, reportsAfterPause } from './bodyReport';
import { EditorToolbar } from './EditorToolbar';
import { editorExtensions } from './extensions';
import { LinkDialog } from './LinkDialog';
import { PICTURE_EXTENSIONS, pictureFilesOf, PicturesOnTheWay, storeNotePicture } from './pictureUploads';
import { useWordCount, WordCountFooter } from './WordCount';
import './editor.css';

/** What a page can ask of its editor beyond the change callback. */
export interface NoteEditorHandle {
  /**
   * Returns the body as it stands now without reporting a pending change: the caller takes it
   * over (a save, which shows the saved body with the saved note in one redraw).
   */
  take(): string;
  /** Drops a change not reported yet and the pictures still on their way: the page throws the edits away. */
  discard(): void;
  /** How many pictures are stored but not yet in the body. */
  picturesOnTheWay(): number;
  /**
   * Resolves once every picture is in the body as a file of the note: each picture on its way is
   * in or was reported as failed, and each embedded as a data address is stored (see
   * dataPictures.ts). A save waits for this before it takes the body.
   */
  picturesArrived(): Promise<void>;
}

export interface NoteEditorProps {
  content: string;
  onChange: (markdown: string) => void;
  /**
   * Called at once for a change whose Markdown comes later: a key in a long body (reported after
   * a pause in typing), a picture put in before it is stored, and again when it is in or failed.
   * The page's unsaved mark follows the key or the paste, not the report.
   */
  onEdit?: () => void;
  placeholder?: string;
  noteId?: number;
  onWikiLinkClick?: (title: string) => void;
  handle?: Ref<NoteEditorHandle>;
}

const NO_NOTE_WARNING = '请先保存笔记后再插入图片';

/**
 * The place of the editor's view in the page. The stock React host moves the view in and then
 * builds every node view again for node views drawn by React, which redraws the whole document: a
 * long note would be drawn twice on opening (and once more on leaving). This editor's node views are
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
  const { stats, count } = useWordCount();
  const [linkOpen, setLinkOpen] = useState(false);

  // The latest callbacks, read by the editor's handlers without rebuilding the editor.
  const latest = useRef({ onChange, onEdit, onWikiLinkClick, noteId, message });
  latest.current = { onChange, onEdit, onWikiLinkClick, noteId, message };
  const [body] = useState(() => new BodyReport(content, (markdown) => latest.current.onChange(markdown)));
  const [pictures] = useState(() => new PicturesOnTheWay(() => latest.current.onEdit?.()));

  // The embedded pictures are stored by one save at a time, so that two saves in a row store each once.
  const storingDataPictures = useRef<Promise<void>>(Promise.resolve());

  const extensions = useMemo(
    () => editorExtensions({ placeholder, onWikiLinkClick: (title) => latest.current.onWikiLinkClick?.(title) }),
    [placeholder],
  );

  const pictureFailed = (err: unknown) => latest.current.message.error(`图片插入失败: ${String(err)}`);

  const takePictureFiles = (editor: Editor, at: number, files: File[]) => {
    const id = latest.current.noteId;
    if (id === undefined) {
      latest.current.message.warning(NO_NOTE_WARNING);
      return;
    }
    void pictures.insert(
      editor,
      at,
      files.map((file) => () => storeNotePicture(id, file.name, file)),
      pictureFailed,
    );
  };

  const editor = useEditor(
    {
      extensions,
      content,
      shouldRerenderOnTransaction: false,
      editorProps: {
        attributes: (state) => ({
          class: reportsAfterPause(state) ? 'note-editor-content note-editor-content-long' : 'note-editor-content',
        }),
        handlePaste: (view, event) => {
          const files = pictureFilesOf(event.clipboardData?.files);
          if (files.length === 0 || !editorRef.current) return false;
          event.preventDefault();
          takePictureFiles(editorRef.current, view.state.selection.to, files);
          return true;
        },
        handleDrop: (view, event, _slice, moved) => {
          const files = pictureFilesOf(event.dataTransfer?.files);
          if (moved || files.length === 0 || !editorRef.current) return false;
          event.preventDefault();
          const at = view.posAtCoords({ left: event.clientX, top: event.clientY })?.pos ?? view.state.selection.to;
          takePictureFiles(editorRef.current, at, files);
          return true;
        },
      },
      // A long body read in pieces is counted once all of it is in.
      onCreate: ({ editor: e }) => {
        if (!isReading(e.state)) count(e);
      },
      onTransaction: ({ editor: e, transaction }) => {
        if (readPieceRange(transaction) && !isReading(e.state)) count(e);
      },
      onUpdate: ({ editor: e, transaction, appendedTransactions }) => {
        if (!changesBody([transaction, ...appendedTransactions])) return;
        if (body.changed(e, () => count(e))) latest.current.onEdit?.();
      },
    },
    [extensions],
  );
  const editorRef = useRef<Editor | null>(null);
  editorRef.current = editor;

  // A new body from outside replaces the document without being reported back as an edit.
  useEffect(() => {
    if (!editor || !body.accept(content)) return;
    editor.commands.setContent(content, { emitUpdate: false });
    if (!isReading(editor.state)) count(editor);
  }, [editor, content, body, count]);

  // The editor goes before its content element unmounts: that unmount resets the node views,
  // which first draws every block of the document again, seconds on a long note, only for the
  // drawing to be thrown away with the page. A destroyed editor is left alone there.
  // A change still waiting for its report is reported first: what was typed is never lost with
  // the editor (a page that is going away itself no longer listens).
  useLayoutEffect(
    () => () => {
      if (editor) body.close(editor);
      editor?.destroy();
    },
    [editor, body],
  );

  useImperativeHandle(
    handle,
    () => ({
      take: () => body.take(editor),
      discard: () => {
        body.discard();
        pictures.drop();
      },
      picturesOnTheWay: () => pictures.size,
      picturesArrived: async () => {
        await pictures.arrived();
        const id = latest.current.noteId;
        if (!editor || id === undefined) return;
        const store = () => storeDataPictures(editor, (fileName, base64) => storeNotePicture(id, fileName, base64).then(assetUrl));
        storingDataPictures.current = storingDataPictures.current.then(store);
        await storingDataPictures.current;
      },
    }),
    [editor, body, pictures],
  );

  const pickPictures = async () => {
    if (!editor) return;
    const id = latest.current.noteId;
    if (id === undefined) {
      message.warning(NO_NOTE_WARNING);
      return;
    }
    let paths: string[] | null;
    try {
      paths = await openFilesDialog([{ name: '图片', extensions: PICTURE_EXTENSIONS }]);
    } catch (err) {
      pictureFailed(err);
      return;
    }
    if (!paths) return;
    await pictures.insert(
      editor,
      editor.state.selection.to,
      paths.map((path) => () => saveNoteImageFromPath(id, path)),
      pictureFailed,
    );
  };

  if (!editor) return null;
  return (
    <div className="note-editor">
      <EditorToolbar editor={editor} onInsertLink={() => setLinkOpen(true)} onInsertImage={() => void pickPictures()} />
      <EditorSurface editor={editor} className="note-editor-body" />
      <AiWritePopup editor={editor} />
      <WordCountFooter stats={stats} />
      <LinkDialog editor={editor} open={linkOpen} onClose={() => setLinkOpen(false)} />
    </div>
  );
}
