import { Input } from 'antd';
import { useRef, useState } from 'react';

interface Props {
  initial?: string;
  placeholder?: string;
  width?: number;
  /** Resolves when the input may close, rejects (after showing why) when it stays. */
  onCommit(value: string): Promise<void>;
  onCancel(): void;
}

/**
 * The inline folder name input. Enter or leaving commits; Escape cancels, and the leave that
 * follows an Escape commits nothing.
 */
export function FolderNameInput({ initial = '', placeholder, width, onCommit, onCancel }: Props) {
  const [value, setValue] = useState(initial);
  const escaped = useRef(false);
  const busy = useRef(false);
  const done = useRef(false);

  const commit = async () => {
    if (escaped.current || busy.current || done.current) return;
    busy.current = true;
    try {
      await onCommit(value);
      done.current = true;
    } catch {
      // The input stays as it was.
    } finally {
      busy.current = false;
    }
  };

  return (
    <Input
      size="small"
      autoFocus
      className="folder-name-input"
      value={value}
      placeholder={placeholder}
      style={width ? { width } : undefined}
      onChange={(e) => setValue(e.target.value)}
      onFocus={(e) => e.target.select()}
      onClick={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === 'Enter') {
          e.preventDefault();
          void commit();
        } else if (e.key === 'Escape') {
          escaped.current = true;
          onCancel();
        }
      }}
      onBlur={() => void commit()}
    />
  );
}
