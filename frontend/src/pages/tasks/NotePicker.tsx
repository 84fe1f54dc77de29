import { Select, theme, type RefSelectProps } from 'antd';
import { useEffect, useRef, useState } from 'react';
import { listNotes } from '../../api/commands';
import type { Note } from '../../api/types';
import { formatRelativeTime } from '../../components/text';

/** Splits a title around the first case-insensitive occurrence of the search text. */
export function splitAtMatch(title: string, text: string): [string, string, string] {
  const needle = text.trim().toLowerCase();
  const at = needle ? title.toLowerCase().indexOf(needle) : -1;
  if (at < 0) return [title, '', ''];
  return [title.slice(0, at), title.slice(at, at + needle.length), title.slice(at + needle.length)];
}

interface Props {
  onPick(note: Note): void;
  onClose(): void;
}

/** Searches the notes by title as the user types and hands each chosen note on; stays open for more. */
export function NotePicker({ onPick, onClose }: Props) {
  const { token } = theme.useToken();
  const [text, setText] = useState('');
  const [notes, setNotes] = useState<Note[]>([]);
  const [searching, setSearching] = useState(true);
  const [searchedText, setSearchedText] = useState('');
  const sequence = useRef(0);
  const pending = useRef<ReturnType<typeof setTimeout>>(undefined);
  const closing = useRef<ReturnType<typeof setTimeout>>(undefined);
  const select = useRef<RefSelectProps>(null);
  // A choice closes a single select's list by itself, a moment later; the picker stays for
  // further choices, so the close that follows a choice is not the user's.
  const closeAfterPick = useRef(false);

  const search = async (value: string) => {
    const mine = ++sequence.current;
    const keyword = value.trim();
    setSearching(true);
    let found: Note[] = [];
    try {
      found = (await listNotes({ page: 1, page_size: keyword ? 10 : 8, keyword: keyword || undefined })).items;
    } catch {
      // A failed search simply finds nothing.
    }
    if (mine !== sequence.current) return;
    setNotes(found);
    setSearchedText(keyword);
    setSearching(false);
  };

  useEffect(() => {
    void search('');
    // The menu that opened the picker hands the focus back to its button as it closes; the
    // picker takes it after that.
    const focusing = setTimeout(() => select.current?.focus(), 50);
    return () => {
      clearTimeout(focusing);
      clearTimeout(pending.current);
      clearTimeout(closing.current);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const typed = (value: string) => {
    setText(value);
    clearTimeout(pending.current);
    pending.current = setTimeout(() => void search(value), 300);
  };

  const empty = searching ? '加载中…' : searchedText ? `没有匹配「${searchedText}」的笔记` : '还没有笔记';
  const options = notes.map((note) => {
    const [before, match, after] = splitAtMatch(note.title || '未命名', text);
    return {
      value: note.id,
      label: (
        <span className="note-pick-option">
          <span className="note-pick-title">
            {before}
            {match && <b style={{ color: token.colorPrimary }}>{match}</b>}
            {after}
          </span>
          <span className="note-pick-age">{formatRelativeTime(note.updated_at)}</span>
        </span>
      ),
    };
  });

  return (
    <Select<number | null>
      ref={select}
      className="note-picker"
      style={{ width: 280 }}
      autoFocus
      open
      value={null}
      placeholder="搜索笔记标题…"
      showSearch={{ searchValue: text, onSearch: typed, filterOption: false, autoClearSearchValue: false }}
      notFoundContent={<span className="note-pick-empty">{empty}</span>}
      options={text.trim() || options.length === 0 ? options : [{ label: '最近编辑', options }]}
      onOpenChange={(open) => {
        if (open) return;
        if (closeAfterPick.current) closeAfterPick.current = false;
        else onClose();
      }}
      onFocus={() => clearTimeout(closing.current)}
      onBlur={() => {
        closing.current = setTimeout(onClose, 150);
      }}
      onSelect={(id) => {
        const note = notes.find((n) => n.id === id);
        if (!note) return;
        closeAfterPick.current = true;
        onPick(note);
        setText('');
        clearTimeout(pending.current);
        void search('');
      }}
    />
  );
}
