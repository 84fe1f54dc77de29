import CodeBlockLowlight from '@tiptap/extension-code-block-lowlight';
import { TableCell, TableHeader } from '@tiptap/extension-table';
import type { Node as ProseMirrorNode } from '@tiptap/pm/model';
import { Plugin, PluginKey } from '@tiptap/pm/state';
import { Decoration, type DecorationSet } from '@tiptap/pm/view';
import type { createLowlight } from 'lowlight';
import { decorateAllBlocks, redecorateChangedBlocks } from './changedBlocks';

// The stock parts of the editor whose work grows with the whole document on each read or key,
// done per element or per changed block instead: a long note has thousands of code blocks and
// table cells.

/**
 * Drops the line feed the Markdown renderer leaves before each code block's end, in place. The
 * stock reader rewrites the whole document's HTML to do this, which reparses every node of it.
 */
export function trimCodeBlockEnds(root: Element): void {
  for (const code of root.querySelectorAll('pre > code')) {
    if (code.parentElement?.lastChild !== code) continue;
    const last = code.lastChild;
    if (last instanceof Text && last.data.endsWith('\n')) last.data = last.data.slice(0, -1);
  }
}

/**
 * A cell's column widths: its own colwidth attribute, else the width of its column in the table's
 * colgroup. Cells of tables without a colgroup (all tables written in Markdown) look no further.
 */
export function cellColumnWidths(cell: HTMLElement): number[] | null {
  const own = cell.getAttribute('colwidth');
  if (own) return own.split(',').map((width) => parseInt(width, 10));
  const table = cell.closest('table');
  const row = cell.parentElement;
  if (!table || !row) return null;
  const cols: Element[] = [];
  for (const child of table.children) {
    if (child.tagName === 'COLGROUP') cols.push(...Array.from(child.children).filter((c) => c.tagName === 'COL'));
  }
  if (cols.length === 0) return null;
  const width = cols[Array.prototype.indexOf.call(row.children, cell)]?.getAttribute('width');
  return width ? [parseInt(width, 10)] : null;
}

const colwidth = { default: null, parseHTML: cellColumnWidths };

export const FastTableCell = TableCell.extend({
  addAttributes() {
    return { ...this.parent?.(), colwidth };
  },
});

export const FastTableHeader = TableHeader.extend({
  addAttributes() {
    return { ...this.parent?.(), colwidth };
  },
});

type Lowlight = ReturnType<typeof createLowlight>;

interface HighlightNode {
  type: string;
  value?: string;
  properties?: { className?: string[] };
  children?: HighlightNode[];
}

function highlightRuns(nodes: HighlightNode[], classes: string[], runs: Array<{ length: number; classes: string[] }>) {
  for (const node of nodes) {
    if (node.type === 'text') runs.push({ length: node.value?.length ?? 0, classes });
    else if (node.children) highlightRuns(node.children, [...classes, ...(node.properties?.className ?? [])], runs);
  }
}

/**
 * The highlighting of one code block: in its language when lowlight knows it, else in the
 * language lowlight guesses.
 */
export function highlightCodeBlock(lowlight: Lowlight, block: ProseMirrorNode, pos: number, defaultLanguage: string | null): Decoration[] {
  const text = block.textContent;
  const language = (block.attrs.language as string | null) || defaultLanguage;
  const tree = language && lowlight.registered(language) ? lowlight.highlight(language, text) : lowlight.highlightAuto(text);
  const runs: Array<{ length: number; classes: string[] }> = [];
  highlightRuns(tree.children as HighlightNode[], [], runs);
  const decorations: Decoration[] = [];
  let from = pos + 1;
  for (const run of runs) {
    const to = from + run.length;
    if (run.classes.length > 0) decorations.push(Decoration.inline(from, to, { class: run.classes.join(' ') }));
    from = to;
  }
  return decorations;
}

const highlightKey = new PluginKey<DecorationSet>('codeHighlight');

/**
 * Code blocks with lowlight's highlighting, read from Markdown with `trimCodeBlockEnds`. An edit
 * highlights again the code blocks it touched; the stock plugin walked the whole document on
 * every key and highlighted every code block again on a key in any one of them.
 */
export const FastCodeBlock = CodeBlockLowlight.extend({
  addProseMirrorPlugins() {
    const { lowlight, defaultLanguage } = this.options as { lowlight: Lowlight; defaultLanguage: string | null };
    const name = this.name;
    const decorateBlock = (block: ProseMirrorNode, pos: number) =>
      block.type.name === name ? highlightCodeBlock(lowlight, block, pos, defaultLanguage) : [];
    const stock = (this.parent?.() ?? []).filter((plugin) => !(plugin as unknown as { key: string }).key.startsWith('lowlight$'));
    const highlight: Plugin<DecorationSet> = new Plugin<DecorationSet>({
      key: highlightKey,
      state: {
        init: (_, state) => decorateAllBlocks(state.doc, decorateBlock),
        apply: (tr, old) => (tr.docChanged ? redecorateChangedBlocks(old, tr, decorateBlock) : old),
      },
      props: { decorations: (state) => highlightKey.getState(state) },
    });
    return [...stock, highlight];
  },
  addStorage() {
    return {
      ...this.parent?.(),
      markdown: {
        parse: {
          setup(this: { options: { languageClassPrefix?: string } }, markdownit: { set(options: object): void }) {
            markdownit.set({ langPrefix: this.options.languageClassPrefix ?? 'language-' });
          },
          updateDOM: trimCodeBlockEnds,
        },
      },
    };
  },
});
