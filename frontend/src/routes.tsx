import { Spin } from 'antd';
import { lazy, Suspense, useEffect, type ComponentType, type LazyExoticComponent } from 'react';
import { Route, Routes } from 'react-router';
import { prefetchWhenIdle } from './shell/idlePrefetch';
import { Layout } from './shell/Layout';

// Each page's code is loaded when its route first opens, so start-up only pays for the shell.
function page<K extends string>(load: () => Promise<Record<K, ComponentType>>, name: K): LazyExoticComponent<ComponentType> {
  return lazy(() => load().then((module) => ({ default: module[name] })));
}

const HomePage = page(() => import('./pages/home/HomePage'), 'HomePage');
const NotesPage = page(() => import('./pages/notes/NotesPage'), 'NotesPage');
const loadNoteEditorPage = () => import('./pages/editor/NoteEditorPage');
const NoteEditorPage = page(loadNoteEditorPage, 'NoteEditorPage');
const SearchPage = page(() => import('./pages/search/SearchPage'), 'SearchPage');
const TagsPage = page(() => import('./pages/tags/TagsPage'), 'TagsPage');
const TrashPage = page(() => import('./pages/trash/TrashPage'), 'TrashPage');
const DailyPage = page(() => import('./pages/daily/DailyPage'), 'DailyPage');
const GraphPage = page(() => import('./pages/graph/GraphPage'), 'GraphPage');
const AiChatPage = page(() => import('./pages/ai/AiChatPage'), 'AiChatPage');
const TasksPage = page(() => import('./pages/tasks/TasksPage'), 'TasksPage');
const SettingsPage = page(() => import('./pages/settings/SettingsPage'), 'SettingsPage');
const AboutPage = page(() => import('./pages/about/AboutPage'), 'AboutPage');

function Lazy({ page: Page }: { page: LazyExoticComponent<ComponentType> }) {
  return (
    <Suspense fallback={<Spin className="page-loading" size="large" />}>
      <Page />
    </Suspense>
  );
}

/** The hash routes: the layout at "/" and every page inside its content area. */
export function AppRoutes() {
  // The editor's code is the largest of all, and a note is what the user opens most: it is
  // fetched, and run once on a short body, while the program is idle after start, so the first
  // note opens as fast as later ones.
  useEffect(() => prefetchWhenIdle(async () => (await loadNoteEditorPage()).warmUpEditor()), []);
  return (
    <Routes>
      <Route path="/" element={<Layout />}>
        <Route index element={<Lazy page={HomePage} />} />
        <Route path="notes" element={<Lazy page={NotesPage} />} />
        <Route path="notes/:id" element={<Lazy page={NoteEditorPage} />} />
        <Route path="search" element={<Lazy page={SearchPage} />} />
        <Route path="tags" element={<Lazy page={TagsPage} />} />
        <Route path="trash" element={<Lazy page={TrashPage} />} />
        <Route path="daily" element={<Lazy page={DailyPage} />} />
        <Route path="graph" element={<Lazy page={GraphPage} />} />
        <Route path="ai" element={<Lazy page={AiChatPage} />} />
        <Route path="tasks" element={<Lazy page={TasksPage} />} />
        <Route path="settings" element={<Lazy page={SettingsPage} />} />
        <Route path="about" element={<Lazy page={AboutPage} />} />
      </Route>
    </Routes>
  );
}
