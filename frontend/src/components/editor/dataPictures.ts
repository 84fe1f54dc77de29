// Pictures embedded in a body as data addresses ("![](data:image/png;base64,...)", an img element
// with such a src: a Markdown file from elsewhere, pasted HTML, a picture an import could not
// store) become the note's own picture files, as the Word import stores its pictures. Such a
// picture is shown from its data address while the note is open; opening the note changes and
// writes nothing. When the note is saved, each one is stored through the backend first and the
// saved body names the stored file. Only pictures of an image type are read as pictures; any
// other data address is no picture and stays as written (keptHtml.ts).
import type { Editor } from '@tiptap/core';
import type { Node as ProseMirrorNode } from '@tiptap/pm/model';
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

const PICTURE = 'imageResize';

/** The data addresses of the pictures in `doc`, each once. */
function embeddedIn(doc: ProseMirrorNode): Set<string> {
  const found = new Set<string>();
  doc.descendants((node) => {
    if (node.type.name === PICTURE && dataPicture(node.attrs.src as string)) found.add(node.attrs.src as string);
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

/**
 * Stores each picture the editor's document embeds as a data address through `savePicture`
 * (which gives the address of the stored file), once also when it is held in several places, and
 * points those pictures at their files. The change is an edit of the body like any other. A picture
 * that cannot be stored stays embedded, and is saved as it was written.
 */
export async function storeDataPictures(editor: Editor, savePicture: (fileName: string, base64: string) => Promise<string>): Promise<void> {
  if (editor.isDestroyed) return;
  let counter = 0;
  for (const src of embeddedIn(editor.state.doc)) {
    const picture = dataPicture(src)!;
    let address: string;
    try {
      address = await savePicture(dataPictureFileName(counter++, picture.contentType), picture.base64);
    } catch {
      continue;
    }
    if (editor.isDestroyed) return;
    repointPictures(editor.view, src, address);
  }
}
