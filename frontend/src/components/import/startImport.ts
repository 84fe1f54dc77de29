export type ImportKind = 'markdown' | 'pdf' | 'word';

/**
 * Starts importing files of one kind into no folder, from the new-note dialog's import cards.
 * Resolves true when notes were imported, so the dialog can close and the lists reload.
 * The file imports are not built yet: nothing happens and nothing is imported.
 */
export async function startImport(kind: ImportKind): Promise<boolean> {
  void kind;
  return false;
}
