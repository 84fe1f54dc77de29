import { FileTextOutlined, SearchOutlined } from '@ant-design/icons';
import { Button, Input, Space } from 'antd';
import { useEffect, useRef, useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router';
import { searchNotes } from '../../api/commands';
import type { SearchResult } from '../../api/types';
import { MarkedSnippet } from '../../components/MarkedSnippet';
import { PageState } from '../../components/PageState';
import { useLatestAnswer } from '../../components/useLatestAnswer';
import '../../components/narrowPage.css';
import './search.css';

const DEBOUNCE_MS = 300;

/** Full-text search over every note that is not in the trash. */
export function SearchPage() {
  const navigate = useNavigate();
  const [params] = useSearchParams();
  const [text, setText] = useState('');
  const [results, setResults] = useState<SearchResult[]>([]);
  const [searching, setSearching] = useState(false);
  const [searched, setSearched] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const tookParam = useRef(false);
  // Every change of the input drops the searches before it: an answer that arrives after a
  // change is not shown.
  const searches = useLatestAnswer();

  const cancelTimer = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };

  const run = async (query: string) => {
    const stillLatest = searches.current();
    setSearching(true);
    setSearched(true);
    let found: SearchResult[] | null = null;
    try {
      found = await searchNotes(query);
    } catch {
      // A failed search keeps the previous results.
    }
    if (!stillLatest()) return;
    if (found) setResults(found);
    setSearching(false);
  };

  const change = (value: string) => {
    setText(value);
    cancelTimer();
    searches.drop();
    const query = value.trim();
    if (query === '') {
      setResults([]);
      setSearched(false);
      setSearching(false);
      return;
    }
    timer.current = setTimeout(() => {
      timer.current = null;
      void run(query);
    }, DEBOUNCE_MS);
  };

  // The "q" parameter is read once, when the page is first shown, and searched at once.
  useEffect(() => {
    if (tookParam.current) return;
    tookParam.current = true;
    const q = (params.get('q') ?? '').trim();
    if (q !== '') {
      setText(q);
      void run(q);
    }
  }, [params]);

  useEffect(() => cancelTimer, []);

  let body;
  if (searching) {
    body = <PageState loading text="搜索中..." className="search-state" />;
  } else if (searched && results.length === 0) {
    body = <PageState text={`未找到与 "${text}" 相关的笔记`} className="search-state" />;
  } else if (results.length > 0) {
    body = (
      <>
        <div className="search-count">找到 {results.length} 条结果</div>
        <ul className="search-results">
          {results.map((r) => (
            <li key={r.id} className="search-result" onClick={() => navigate(`/notes/${r.id}`)}>
              <FileTextOutlined className="search-result-icon" />
              <div className="search-result-body">
                <div className="search-result-title">{r.title || '未命名'}</div>
                <div className="search-result-snippet">
                  <MarkedSnippet snippet={r.snippet} />
                </div>
                <div className="search-result-date">{r.updated_at.slice(0, 10)}</div>
              </div>
            </li>
          ))}
        </ul>
      </>
    );
  } else {
    body = (
      <div className="search-state search-hint">
        <SearchOutlined className="search-hint-icon" />
        <div className="search-state-text">输入关键词搜索笔记内容</div>
      </div>
    );
  }

  return (
    <section className="narrow-page search-page" aria-label="搜索">
      <Space.Compact className="search-box" size="large">
        <Input
          size="large"
          allowClear
          prefix={<SearchOutlined />}
          placeholder="输入搜索关键词..."
          value={text}
          onChange={(e) => change(e.target.value)}
          onPressEnter={() => change(text)}
        />
        <Button size="large" type="primary" onClick={() => change(text)}>
          搜索
        </Button>
      </Space.Compact>
      {body}
    </section>
  );
}
