// The editor's footer: words, characters and reading time of its plain text (blocks joined by
// two line feeds), counted again whenever the text changes. Nothing shows until the editor has
// been counted once.
import type { Editor } from '@tiptap/core';
import { useCallback, useState } from 'react';
import { wordStats, type WordStats } from './wordStats';

export function useWordCount(): { stats: WordStats | null; count(editor: Editor): void } {
  const [stats, setStats] = useState<WordStats | null>(null);
  const count = useCallback((editor: Editor) => setStats(wordStats(editor.getText({ blockSeparator: '\n\n' }))), []);
  return { stats, count };
}

export function WordCountFooter({ stats }: { stats: WordStats | null }) {
  if (!stats) return null;
  return (
    <div className="note-editor-footer">
      <span>{stats.words} 字</span>
      <span>{stats.characters} 字符</span>
      <span>{stats.readingTime} 阅读</span>
    </div>
  );
}
