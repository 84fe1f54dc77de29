import { computePosition, flip, offset, shift } from '@floating-ui/dom';
import { Extension, type Editor, type Range } from '@tiptap/core';
import { PluginKey } from '@tiptap/pm/state';
import Suggestion, { type SuggestionKeyDownProps, type SuggestionProps } from '@tiptap/suggestion';
import { searchLinkTargets } from '../../api/commands';

export interface LinkSuggestionItem {
  id: number;
  title: string;
}

const SUGGESTION_LIMIT = 8;
const NOTE_ICON =
  '<svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true"><path fill="currentColor" d="M4 1h5.5L13 4.5V14a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1V2a1 1 0 0 1 1-1zm5 1.2V5h2.8L9 2.2zM5 8h6v1H5V8zm0 2.5h6v1H5v-1z"/></svg>';

/** The note titles offered after "[[": the eight most recently updated matches. */
export async function linkSuggestionItems(query: string): Promise<LinkSuggestionItem[]> {
  try {
    const pairs = await searchLinkTargets(query.trim(), SUGGESTION_LIMIT);
    return pairs.map(([id, title]) => ({ id, title }));
  } catch {
    return [];
  }
}

/** The floating list under the cursor, drawn without React so that typing stays cheap. */
class SuggestionList {
  private readonly element: HTMLDivElement;
  private items: LinkSuggestionItem[] = [];
  private selected = 0;
  private props: SuggestionProps<LinkSuggestionItem, LinkSuggestionItem>;

  constructor(props: SuggestionProps<LinkSuggestionItem, LinkSuggestionItem>) {
    this.props = props;
    this.element = document.createElement('div');
    this.element.className = 'wiki-suggestion';
    this.element.setAttribute('role', 'listbox');
    // Choosing happens on mouse-down so that the editor never loses the focus.
    this.element.addEventListener('mousedown', (event) => {
      event.preventDefault();
      const row = (event.target as HTMLElement).closest<HTMLElement>('[data-index]');
      if (row) this.choose(Number(row.dataset.index));
    });
    this.element.addEventListener('mousemove', (event) => {
      const row = (event.target as HTMLElement).closest<HTMLElement>('[data-index]');
      if (row && Number(row.dataset.index) !== this.selected) {
        this.selected = Number(row.dataset.index);
        this.draw();
      }
    });
    document.body.append(this.element);
    this.update(props);
  }

  update(props: SuggestionProps<LinkSuggestionItem, LinkSuggestionItem>) {
    if (props.items !== this.items) this.selected = 0;
    this.props = props;
    this.items = props.items;
    this.element.style.display = '';
    this.draw();
    this.place();
  }

  private draw() {
    this.element.replaceChildren();
    if (this.items.length === 0) {
      const empty = document.createElement('div');
      empty.className = 'wiki-suggestion-empty';
      empty.textContent = '无匹配笔记';
      this.element.append(empty);
      return;
    }
    this.items.forEach((item, index) => {
      const row = document.createElement('div');
      row.className = index === this.selected ? 'wiki-suggestion-item wiki-suggestion-item-active' : 'wiki-suggestion-item';
      row.dataset.index = String(index);
      row.setAttribute('role', 'option');
      row.setAttribute('aria-selected', String(index === this.selected));
      row.innerHTML = NOTE_ICON;
      const title = document.createElement('span');
      title.className = 'wiki-suggestion-title';
      title.textContent = item.title;
      row.append(title);
      this.element.append(row);
      if (index === this.selected) row.scrollIntoView?.({ block: 'nearest' });
    });
  }

  private place() {
    const rect = this.props.clientRect?.();
    if (!rect) return;
    const reference = { getBoundingClientRect: () => rect };
    void computePosition(reference, this.element, {
      placement: 'bottom-start',
      strategy: 'fixed',
      middleware: [offset(4), flip(), shift({ padding: 8 })],
    }).then(({ x, y }) => {
      Object.assign(this.element.style, { left: `${x}px`, top: `${y}px` });
    });
  }

  private choose(index: number) {
    const item = this.items[index];
    if (item) this.props.command(item);
  }

  keyDown({ event }: SuggestionKeyDownProps): boolean {
    if (event.key === 'Escape') {
      this.hide();
      return true;
    }
    if (this.items.length === 0 || this.element.style.display === 'none') return false;
    const count = this.items.length;
    switch (event.key) {
      case 'ArrowDown':
        this.selected = (this.selected + 1) % count;
        this.draw();
        return true;
      case 'ArrowUp':
        this.selected = (this.selected - 1 + count) % count;
        this.draw();
        return true;
      case 'Enter':
      case 'Tab':
        this.choose(this.selected);
        return true;
      default:
        return false;
    }
  }

  hide() {
    this.element.style.display = 'none';
  }

  destroy() {
    this.element.remove();
  }
}

/** Replaces "[[" and the query with the chosen note's link, closed and followed by a blank. */
export function insertWikiLink(editor: Editor, range: Range, title: string) {
  editor
    .chain()
    .focus()
    .deleteRange(range)
    .insertContentAt(range.from, { type: 'text', text: `[[${title}]] ` })
    .run();
}

/** Offers matching notes after "[[" typed at the start of a text or after a blank. */
export const WikiLinkSuggestion = Extension.create({
  name: 'wikiLinkSuggestion',

  addProseMirrorPlugins() {
    return [
      Suggestion<LinkSuggestionItem, LinkSuggestionItem>({
        editor: this.editor,
        pluginKey: new PluginKey('wikiLinkSuggestion'),
        char: '[[',
        allowSpaces: true,
        allowedPrefixes: [' '],
        // A link that is already closed offers nothing, also once a blank follows it.
        allow: ({ state, range }) => !state.doc.textBetween(Math.max(0, range.from - 2), range.to, '\n').includes(']]'),
        items: ({ query }) => linkSuggestionItems(query),
        command: ({ editor, range, props }) => insertWikiLink(editor, range, props.title),
        render: () => {
          let list: SuggestionList | null = null;
          return {
            onStart: (props) => {
              list = new SuggestionList(props);
            },
            onUpdate: (props) => list?.update(props),
            onKeyDown: (props) => list?.keyDown(props) ?? false,
            onExit: () => {
              list?.destroy();
              list = null;
            },
          };
        },
      }),
    ];
  },
});
