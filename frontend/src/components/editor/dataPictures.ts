// Pictures embedded in a body as data addresses ("![](data:image/png;base64,...)", an img element
// with such a src: a Markdown file from elsewhere, pasted HTML, a picture an import could not
// store) become the note's own picture files, as the Word import stores its pictures. The editor
// used to drop them when it read the body, so the first save lost them. Now such a picture is
// shown from its data address while the note is open, and stored through the backend as soon as
// the editor holds it for a note with an id: the body then names the stored file, and the change
// is reported like any edit, to be saved. Only pictures of an image type are read as pictures;
// any other data address is no picture and stays as written (keptHtml.ts).
import { Extension } from '@tiptap/core';
import type { Node as ProseMirrorNode } from '@tiptap/pm/model';
import { Plugin, PluginKey } from '@tiptap/pm/state';
import type { EditorView } from '@tiptap/pm/view';
import { imageExtension } from '../import/wordImport';

// A data address of a picture: an image type whose subtype is letters, digits, "+", "-" and ".",
// optional parameters, then its bytes in base64.
const DATA_PICTURE = /^data:(image\/[a-z0-9.+-]+)((?:;[a-z0-9-]+=[a-z0-9.+-]+)*);base64,([a-z0-9+/]+={0,2})$/i;

/** The type and base64 bytes of a picture's data address; null for any other address. */
export function dataPicture(src: string | null | undefined): { contentType: string; base64: string } | null {
  const match = DATA_PICTURE.exec((src ?? '').trim());
  return match ? { contentType: match[1].toLowerCase(), base64: match[3] } : null;
}

/** Whether a picture's src may be shown: any address but a data address of something else. */
export function isPictureSource(src: string | null | undefined): boolean {
  return !/^\s*data:/i.test(src ?? '') || dataPicture(src) !== null;
}

interface LinkValidator {
  validateLink(url: string): boolean;
}

const accepting = new WeakSet<object>();

/**
 * Makes a Markdown reader accept a picture's data address of any image type (it accepts only PNG,
 * GIF, JPEG and WebP ones, and leaves the others as text).
 */
export function acceptDataPictures(md: LinkValidator): void {
  if (accepting.has(md)) return;
  accepting.add(md);
  const validate = md.validateLink.bind(md);
  md.validateLink = (url) => dataPicture(url) !== null || validate(url);
}

/** The name a picture is offered to the backend under; only its extension is kept there. */
export function dataPictureFileName(counter: number, contentType: string, now: number = Date.now()): string {
  return `picture-${now}-${counter}.${imageExtension(contentType)}`;
}

export interface DataPicturesOptions {
  /**
   * Stores a picture's bytes for the note and gives the address of the stored file; null where
   * the editor holds no note with an id (the picture then stays embedded).
   */
  savePicture: ((fileName: string, base64: string) => Promise<string> | null) | null;
}

const PICTURE = 'imageResize';

/** The data addresses of the pictures in `doc` between `from` and `to`. */
function embeddedIn(doc: ProseMirrorNode, from: number, to: number): string[] {
  const found: string[] = [];
  doc.nodesBetween(from, to, (node) => {
    if (node.type.name === PICTURE && dataPicture(node.attrs.src as string)) found.push(node.attrs.src as string);
    return !node.isTextblock;
  });
  return found;
}

/** Points every picture whose src is `from` at `to`. */
function repointPictures(view: EditorView, from: string, to: string): void {
  const { tr } = view.state;
  view.state.doc.descendants((node, pos) => {
    if (node.type.name === PICTURE && node.attrs.src === from) tr.setNodeMarkup(pos, undefined, { ...node.attrs, src: to });
    return !node.isTextblock;
  });
  if (tr.docChanged) view.dispatch(tr.setMeta('addToHistory', false));
}

export const StoredDataPictures = Extension.create<DataPicturesOptions>({
  name: 'storedDataPictures',
  addOptions: () => ({ savePicture: null }),
  addProseMirrorPlugins() {
    const save = this.options.savePicture;
    if (!save) return [];
    return [
      new Plugin({
        key: new PluginKey('storedDataPictures'),
        view: (view) => {
          // Each embedded picture is stored once, also when it is held in several places.
          const taken = new Set<string>();
          let counter = 0;
          const store = (src: string) => {
            if (taken.has(src)) return;
            taken.add(src);
            const picture = dataPicture(src)!;
            const stored = save(dataPictureFileName(counter++, picture.contentType), picture.base64);
            // A picture that cannot be stored stays embedded, shown and saved as it was.
            stored?.then((address) => !view.isDestroyed && repointPictures(view, src, address)).catch(() => undefined);
          };
          embeddedIn(view.state.doc, 0, view.state.doc.content.size).forEach(store);
          return {
            update(view, previous) {
              const { doc } = view.state;
              if (doc === previous.doc) return;
              // Only where the document changed: a key press does not look through a long note.
              const start = previous.doc.content.findDiffStart(doc.content);
              if (start === null) return;
              const end = previous.doc.content.findDiffEnd(doc.content)?.b ?? doc.content.size;
              embeddedIn(doc, Math.min(start, end), Math.max(start, end)).forEach(store);
            },
          };
        },
      }),
    ];
  },
});
