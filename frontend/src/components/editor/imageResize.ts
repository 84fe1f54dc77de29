import { mergeAttributes, Node } from '@tiptap/core';
import type { Node as ProseMirrorNode } from '@tiptap/pm/model';
import type { NodeView } from '@tiptap/pm/view';
import { acceptDataPictures, isPictureSource } from './dataPictures';

export const IMAGE_MIN_WIDTH = 50;
export const IMAGE_MAX_WIDTH = 1200;

export type ImagePosition = 'left' | 'center' | 'right';

const JUSTIFY: Record<ImagePosition, string> = { left: 'flex-start', center: 'center', right: 'flex-end' };

export function clampImageWidth(width: number): number {
  return Math.round(Math.min(IMAGE_MAX_WIDTH, Math.max(IMAGE_MIN_WIDTH, width)));
}

/** The stored styles of a positioned image: the wrapper aligns, the container carries the width. */
export function positionStyles(position: ImagePosition, width: number | null) {
  return {
    wrapperstyle: `display: flex; justify-content: ${JUSTIFY[position]};`,
    containerstyle: width ? `width: ${width}px;` : null,
  };
}

const LENGTH = /^(?:0|\d+(?:\.\d+)?(?:px|%|em|rem))$/;
const SIZE = /^(?:auto|\d+(?:\.\d+)?(?:px|%|em|rem)?)$/;

/** The properties a picture's stored styles may set on the page, each with the values it takes. */
const SAFE_PROPERTIES: Record<string, (value: string) => boolean> = {
  width: (v) => SIZE.test(v),
  height: (v) => SIZE.test(v),
  float: (v) => ['left', 'right', 'none'].includes(v),
  margin: (v) => v.split(/\s+/).length <= 4 && v.split(/\s+/).every((part) => part === 'auto' || LENGTH.test(part)),
  'margin-top': (v) => v === 'auto' || LENGTH.test(v),
  'margin-right': (v) => v === 'auto' || LENGTH.test(v),
  'margin-bottom': (v) => v === 'auto' || LENGTH.test(v),
  'margin-left': (v) => v === 'auto' || LENGTH.test(v),
  display: (v) => ['block', 'inline-block', 'inline', 'flex', 'inline-flex'].includes(v),
  'text-align': (v) => ['left', 'right', 'center', 'justify', 'start', 'end'].includes(v),
  'justify-content': (v) => ['flex-start', 'center', 'flex-end', 'start', 'end', 'left', 'right'].includes(v),
};

/**
 * The part of a picture's stored style text that may reach the page: its size, float, margins,
 * display and alignment, with plain values. Anything else (a fixed position, a stacking order, a
 * background, a negative margin) is dropped, so a note's picture stays in its place in the note
 * and cannot cover the window.
 */
export function safeImageStyle(style: string | null | undefined): string {
  if (!style) return '';
  const kept: string[] = [];
  for (const declaration of style.split(';')) {
    const colon = declaration.indexOf(':');
    if (colon < 0) continue;
    const property = declaration.slice(0, colon).trim().toLowerCase();
    const value = declaration.slice(colon + 1).trim().toLowerCase();
    if (Object.hasOwn(SAFE_PROPERTIES, property) && SAFE_PROPERTIES[property](value)) kept.push(`${property}: ${value};`);
  }
  return kept.join(' ');
}

declare module '@tiptap/core' {
  interface Commands<ReturnType> {
    imageResize: {
      /**
       * Inserts a picture as its own block: at the position `at`, where the selection stays as it
       * is, or else in place of the selection.
       */
      insertImage: (attributes: { src: string; alt?: string }, at?: number) => ReturnType;
    };
  }
}

/**
 * A picture as a block of its own that the user can resize by its corners and place left, centred
 * or right. Its stored form is an HTML img element; width, containerstyle and wrapperstyle are
 * written once the picture was resized or placed. A data address is read as a picture only when it
 * holds an image type (dataPictures.ts, which also stores such pictures as files of the note when
 * it is saved).
 */
export const ImageResize = Node.create({
  name: 'imageResize',
  group: 'block',
  draggable: true,
  atom: true,

  addAttributes() {
    const plain = (name: string) => ({
      default: null,
      parseHTML: (element: HTMLElement) => element.getAttribute(name),
      renderHTML: (attributes: Record<string, unknown>) => (attributes[name] == null ? {} : { [name]: attributes[name] }),
    });
    return {
      src: plain('src'),
      alt: plain('alt'),
      title: plain('title'),
      width: plain('width'),
      containerstyle: plain('containerstyle'),
      wrapperstyle: plain('wrapperstyle'),
    };
  },

  parseHTML() {
    return [
      {
        tag: 'img[src]',
        getAttrs: (element) => (isPictureSource((element as HTMLElement).getAttribute('src')) ? null : false),
      },
    ];
  },

  addStorage() {
    // Written as HTML by the Markdown writer's own fallback; read from Markdown with data
    // addresses of every image type.
    return { markdown: { parse: { setup: acceptDataPictures } } };
  },

  renderHTML({ HTMLAttributes }) {
    return ['img', mergeAttributes(HTMLAttributes)];
  },

  addCommands() {
    return {
      insertImage:
        (attributes, at) =>
        ({ commands }) => {
          const picture = { type: this.name, attrs: attributes };
          return at === undefined ? commands.insertContent(picture) : commands.insertContentAt(at, picture, { updateSelection: false });
        },
    };
  },

  addNodeView() {
    return ({ node, editor, getPos }) => new ImageResizeView(node, editor.isEditable, (attrs) => {
      const pos = typeof getPos === 'function' ? getPos() : undefined;
      if (pos === undefined) return;
      // The picture as it stands now, not as it was when its view was made: a resize since then
      // set its width.
      const current = editor.view.state.doc.nodeAt(pos);
      if (current?.type.name !== this.name) return;
      editor.view.dispatch(editor.view.state.tr.setNodeMarkup(pos, undefined, { ...current.attrs, ...attrs }));
    });
  },
});

class ImageResizeView implements NodeView {
  dom: HTMLElement;
  private container: HTMLElement;
  private image: HTMLImageElement;
  private node: ProseMirrorNode;

  constructor(
    node: ProseMirrorNode,
    editable: boolean,
    private readonly update_: (attrs: Record<string, unknown>) => void,
  ) {
    this.node = node;
    this.dom = document.createElement('div');
    this.dom.className = 'image-resize-wrapper';
    this.container = document.createElement('div');
    this.container.className = 'image-resize-container';
    this.image = document.createElement('img');
    this.image.draggable = false;
    this.container.append(this.image);
    this.dom.append(this.container);
    this.render();
    if (editable) this.addControls();
  }

  private render() {
    const { src, alt, title, width, containerstyle, wrapperstyle } = this.node.attrs;
    this.image.src = src ?? '';
    if (alt) this.image.alt = alt;
    if (title) this.image.title = title;
    this.dom.setAttribute('style', safeImageStyle(wrapperstyle));
    this.container.setAttribute('style', safeImageStyle(containerstyle));
    const shownWidth = SIZE.test(String(width ?? '').trim()) ? String(width).trim() : null;
    if (shownWidth) this.image.setAttribute('width', shownWidth);
    else this.image.removeAttribute('width');
  }

  private addControls() {
    for (const corner of ['nw', 'ne', 'sw', 'se']) {
      const handle = document.createElement('span');
      handle.className = `image-resize-handle image-resize-handle-${corner}`;
      handle.addEventListener('mousedown', (event) => this.startResize(event, corner.endsWith('w') ? -1 : 1));
      this.container.append(handle);
    }
    const positions = document.createElement('div');
    positions.className = 'image-resize-positions';
    const labels: Record<ImagePosition, string> = { left: '居左', center: '居中', right: '居右' };
    for (const position of ['left', 'center', 'right'] as const) {
      const button = document.createElement('button');
      button.type = 'button';
      button.className = `image-resize-position image-resize-position-${position}`;
      button.title = labels[position];
      button.textContent = labels[position];
      button.addEventListener('mousedown', (event) => {
        event.preventDefault();
        event.stopPropagation();
        const width = this.node.attrs.width ? Number(this.node.attrs.width) : null;
        this.update_(positionStyles(position, width));
      });
      positions.append(button);
    }
    this.container.append(positions);
    this.container.addEventListener('click', () => this.dom.classList.add('image-resize-active'));
    document.addEventListener('mousedown', this.onOutsideMouseDown);
  }

  private onOutsideMouseDown = (event: MouseEvent) => {
    if (!this.dom.contains(event.target as globalThis.Node)) this.dom.classList.remove('image-resize-active');
  };

  private startResize(event: MouseEvent, direction: 1 | -1) {
    event.preventDefault();
    event.stopPropagation();
    const startX = event.clientX;
    const startWidth = this.image.getBoundingClientRect().width;
    let width = startWidth;
    const move = (e: MouseEvent) => {
      width = clampImageWidth(startWidth + direction * (e.clientX - startX));
      this.container.style.width = `${width}px`;
      this.image.setAttribute('width', String(width));
    };
    const up = () => {
      document.removeEventListener('mousemove', move);
      document.removeEventListener('mouseup', up);
      const justify = /justify-content:\s*([\w-]+)/.exec(this.node.attrs.wrapperstyle ?? '')?.[1];
      const position = (Object.keys(JUSTIFY) as ImagePosition[]).find((p) => JUSTIFY[p] === justify) ?? 'left';
      this.update_({ width: String(width), ...positionStyles(position, width) });
    };
    document.addEventListener('mousemove', move);
    document.addEventListener('mouseup', up);
  }

  update(node: ProseMirrorNode) {
    if (node.type !== this.node.type) return false;
    this.node = node;
    this.render();
    return true;
  }

  ignoreMutation() {
    return true;
  }

  stopEvent(event: Event) {
    return (event.target as HTMLElement).closest?.('.image-resize-handle, .image-resize-position') != null;
  }

  destroy() {
    document.removeEventListener('mousedown', this.onOutsideMouseDown);
  }
}
