import { Route, Routes } from 'react-router';
import { AboutPage } from './pages/about/AboutPage';
import { AiChatPage } from './pages/ai/AiChatPage';
import { DailyPage } from './pages/daily/DailyPage';
import { NoteEditorPage } from './pages/editor/NoteEditorPage';
import { GraphPage } from './pages/graph/GraphPage';
import { HomePage } from './pages/home/HomePage';
import { NotesPage } from './pages/notes/NotesPage';
import { SearchPage } from './pages/search/SearchPage';
import { SettingsPage } from './pages/settings/SettingsPage';
import { TagsPage } from './pages/tags/TagsPage';
import { TasksPage } from './pages/tasks/TasksPage';
import { TrashPage } from './pages/trash/TrashPage';
import { Layout } from './shell/Layout';

/** The hash routes: the layout at "/" and every page inside its content area. */
export function AppRoutes() {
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
