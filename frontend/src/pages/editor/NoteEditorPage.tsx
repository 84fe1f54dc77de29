import { Alert, Spin } from 'antd';
import { useEffect, useState } from 'react';
import { useParams } from 'react-router';
import { getNote } from '../../api/commands';
import type { Note } from '../../api/types';
import { PagePlaceholder } from '../../components/PagePlaceholder';
import { useTabStore } from '../../stores/tabs';

type Load = { state: 'loading' } | { state: 'loaded'; note: Note } | { state: 'failed'; error: string };

/** Shows which note is open; every loaded note gets (or refreshes) its tab. */
export function NoteEditorPage() {
  const id = Number(useParams().id);
  const [load, setLoad] = useState<Load>({ state: 'loading' });
  const openTab = useTabStore((s) => s.openTab);

  useEffect(() => {
    let alive = true;
    setLoad({ state: 'loading' });
    getNote(id).then(
      (note) => alive && setLoad({ state: 'loaded', note }),
      (err: unknown) => alive && setLoad({ state: 'failed', error: String(err) }),
    );
    return () => {
      alive = false;
    };
  }, [id]);

  const note = load.state === 'loaded' ? load.note : null;
  useEffect(() => {
    if (note) openTab({ id: note.id, title: note.title, sourceFileType: note.source_file_type });
  }, [note, openTab]);

  if (load.state === 'loading') return <Spin />;
  if (load.state === 'failed') return <Alert type="error" message={load.error} />;
  return (
    <PagePlaceholder title={load.note.title || '未命名'}>
      <p className="page-placeholder-note">编辑器尚未开放</p>
    </PagePlaceholder>
  );
}
