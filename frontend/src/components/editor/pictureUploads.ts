// Pictures put into a note (pasted, dropped, picked from disk) are stored as the note's image
// files first, and go into the body only once the backend has answered with the stored path.
// Until then they are on their way: a save waits for them and the question before leaving names
// them, so a save or a Ctrl+W just after a paste stores the note with its picture, and no stored
// file is left without a note that names it.
//
// A picture lands where it was put: the editor keeps the place of the paste, the drop or the
// toolbar's click and moves it along with every edit made while the picture is being stored, so
// that what is typed, selected or deleted meanwhile stays the user's. A picture never replaces
// text: one put in over a selection goes in after the selected text.
import { Extension, type Editor } from '@tiptap/core';
import { Plugin, PluginKey, type EditorState } from '@tiptap/pm/state';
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

/** Where the pictures of one paste, drop or pick go in: the place they were put, so far. */
type Landings = ReadonlyMap<number, number>;

type LandingChange = { keep: number; at: number } | { landed: number } | { forget: number };

const landingKey = new PluginKey<Landings>('pictureLandings');

/**
 * Keeps the places where pictures on their way land, each moved along with the edits made since.
 * An edit at a place leaves it before what the edit put there (a picture pasted and then text typed
 * after it); a picture landing there moves it past the picture, so that the pictures of one paste,
 * and of pastes made at one place, go in one after another in their order.
 */
export const PictureLandings = Extension.create({
  name: 'pictureLandings',
  addProseMirrorPlugins() {
    return [
      new Plugin<Landings>({
        key: landingKey,
        state: {
          init: () => new Map(),
          apply: (tr, landings) => {
            const change = tr.getMeta(landingKey) as LandingChange | undefined;
            let next = landings;
            if (tr.docChanged && landings.size > 0) {
              const side = change && 'landed' in change ? 1 : -1;
              next = new Map(Array.from(landings, ([batch, at]) => [batch, tr.mapping.map(at, side)]));
            }
            if (change && 'keep' in change) next = new Map(next).set(change.keep, change.at);
            if (change && 'forget' in change) {
              const rest = new Map(next);
              rest.delete(change.forget);
              next = rest;
            }
            return next;
          },
        },
      }),
    ];
  },
});

function changeLandings(editor: Editor, change: LandingChange): void {
  if (!editor.isDestroyed) editor.view.dispatch(editor.state.tr.setMeta(landingKey, change).setMeta('addToHistory', false));
}

/** Where the pictures of `batch` land now. */
function landingOf(state: EditorState, batch: number): number {
  const at = landingKey.getState(state)?.get(batch) ?? state.selection.to;
  return Math.min(at, state.doc.content.size);
}

/**
 * The pictures of one editor that are stored but not yet in its body. Each goes in at the place
 * it was put, in the order they were given; one that fails is reported and the next still goes.
 */
export class PicturesOnTheWay {
  private count = 0;
  private waiting: Array<() => void> = [];
  // Bumped by `drop`: the pictures sent before it are no longer wanted in the body.
  private generation = 0;
  private batches = 0;

  /** `changed` runs whenever the number on the way changes. */
  constructor(private readonly changed: () => void) {}

  get size(): number {
    return this.count;
  }

  /**
   * Stores the pictures one after another (`stores`, each yielding a stored path) and puts each
   * in at `at`, the position in the document where they were put, as later edits moved it.
   */
  async insert(editor: Editor, at: number, stores: Array<() => Promise<string>>, failed: (err: unknown) => void): Promise<void> {
    if (stores.length === 0) return;
    const mine = this.generation;
    const batch = ++this.batches;
    changeLandings(editor, { keep: batch, at });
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
      if (path !== null && !editor.isDestroyed) {
        editor
          .chain()
          .command(({ tr }) => (tr.setMeta(landingKey, { landed: batch } satisfies LandingChange), true))
          .insertImage({ src: assetUrl(path) }, landingOf(editor.state, batch))
          .run();
      }
      this.settleOne();
    }
    changeLandings(editor, { forget: batch });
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
