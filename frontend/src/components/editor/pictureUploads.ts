// Pictures put into a note (pasted, dropped, picked from disk) are stored as the note's image
// files first, and go into the body only once the backend has answered with the stored path.
// Until then they are on their way: a save waits for them and the question before leaving names
// them. Without that, a save or a Ctrl+W just after a paste stored the note without its picture
// and left the picture's file behind with no note naming it.
import type { Editor } from '@tiptap/core';
import { assetUrl } from '../../api/asset';
import { saveNoteImage } from '../../api/commands';
import type { Id } from '../../api/types';

/** What the file dialog of the toolbar's picture button offers. */
export const PICTURE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'svg'];

/** The bytes of a picture as bare base64, the part of its data URL after the comma. */
export function readAsBase64(picture: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result);
      resolve(url.slice(url.indexOf(',') + 1));
    };
    reader.onerror = () => reject(reader.error ?? new Error('读取失败'));
    reader.readAsDataURL(picture);
  });
}

/**
 * Stores one picture as an image file of the note and yields the stored file's absolute path
 * (shown through `assetUrl`). `data` is the picture's bytes, or their bare base64; `fileName`
 * gives only the stored file's extension.
 */
export async function storeNotePicture(noteId: Id, fileName: string, data: Blob | string): Promise<string> {
  const base64 = typeof data === 'string' ? data : await readAsBase64(data);
  return saveNoteImage(noteId, fileName, base64);
}

/** The pictures among pasted or dropped files. */
export function pictureFilesOf(list: FileList | null | undefined): File[] {
  return Array.from(list ?? []).filter((file) => file.type.startsWith('image/'));
}

/**
 * The pictures of one editor that are stored but not yet in its body. Each is inserted where the
 * caret is when its stored path arrives, in the order they were given; one that fails is reported
 * and the next still goes.
 */
export class PicturesOnTheWay {
  private count = 0;
  private waiting: Array<() => void> = [];
  // Bumped by `drop`: the pictures sent before it are no longer wanted in the body.
  private generation = 0;

  /** `changed` runs whenever the number on the way changes. */
  constructor(private readonly changed: () => void) {}

  get size(): number {
    return this.count;
  }

  /** Stores the pictures one after another (`stores`, each yielding a stored path) and inserts them. */
  async insert(editor: Editor, stores: Array<() => Promise<string>>, failed: (err: unknown) => void): Promise<void> {
    if (stores.length === 0) return;
    const mine = this.generation;
    this.count += stores.length;
    this.changed();
    for (const store of stores) {
      let path: string | null = null;
      try {
        path = await store();
      } catch (err) {
        if (mine === this.generation) failed(err);
      }
      if (mine !== this.generation) continue;
      if (path !== null && !editor.isDestroyed) editor.chain().focus().insertImage({ src: assetUrl(path) }).run();
      this.settleOne();
    }
  }

  /** Resolves once no picture is on its way (those given meanwhile included). */
  arrived(): Promise<void> {
    if (this.count === 0) return Promise.resolve();
    return new Promise((resolve) => this.waiting.push(resolve));
  }

  /** The pictures on their way are not inserted when they arrive: the edits were dropped. */
  drop(): void {
    if (this.count === 0) return;
    this.generation++;
    this.count = 0;
    this.wakeWaiting();
    this.changed();
  }

  private settleOne(): void {
    this.count--;
    if (this.count === 0) this.wakeWaiting();
    this.changed();
  }

  private wakeWaiting(): void {
    const waiting = this.waiting;
    this.waiting = [];
    for (const resolve of waiting) resolve();
  }
}
