import { Spin } from 'antd';
import { lazy, Suspense, useEffect, type ComponentType } from 'react';
import { Route, Routes } from 'react-router';
import { prefetchWhenIdle } from './shell/idlePrefetch';
import { Layout } from './shell/Layout';

// Each page's code is loaded when its route first opens, so start-up only pays for the shell.
// Every page has a loading boundary of its own: a route change replaces the page being left at
// once by the next page's spinner. Under one boundary shared by all pages, the page being left
// was only hidden while the next page's code loaded, still mounted and still taking its events
// (a chat question's failure went to the hidden chat page and was lost with it).
function page<K extends string>(load: () => Promise<Record<K, ComponentType>>, name: K): ComponentType {
  const Page = lazy<ComponentType>(() => load().then((module) => ({ default: module[name] })));
  return function LazyPage() {
    return (
      <Suspense fallback={<Spin className="page-loading" size="large" />}>
        <Page />
      </Suspense>
    );
  };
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

/** The hash routes: the layout at "/" and every page inside its content area. */
export function AppRoutes() {
  // The editor's code is the largest of all, and a note is what the user opens most: it is
  // fetched, and run once on a short body, while the program is idle after start, so the first
  // note opens as fast as later ones.
  useEffect(() => prefetchWhenIdle(async () => (await loadNoteEditorPage()).warmUpEditor()), []);
  return (
    <Routes>
      <Route path="/" element={<Layout />}>
        <Route index element={<HomePage />} />
        <Route path="notes" element={<NotesPage />} />
        <Route path="notes/:id" element={<NoteEditorPage />} />
        <Route path="search" element={<SearchPage />} />
        <Route path="tags" element={<TagsPage />} />
        <Route path="trash" element={<TrashPage />} />
        <Route path="daily" element={<DailyPage />} />
        <Route path="graph" element={<GraphPage />} />
        <Route path="ai" element={<AiChatPage />} />
        <Route path="tasks" element={<TasksPage />} />
        <Route path="settings" element={<SettingsPage />} />
        <Route path="about" element={<AboutPage />} />
      </Route>
    </Routes>
  );
}
