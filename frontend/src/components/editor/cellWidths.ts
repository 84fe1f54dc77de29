// Column widths of table cells, read without a selector query. The stock cell attribute runs a
// query over the cell's table for every cell it reads, to find a colgroup that tables written in
// Markdown never have; a long note has thousands of table cells, and reading it spent a good share
// of its time in those queries. Here a cell looks at its own attribute and at its table's own
// colgroup, and stops when there is none.
import { TableCell, TableHeader } from '@tiptap/extension-table';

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
