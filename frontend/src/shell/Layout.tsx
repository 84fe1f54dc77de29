import { lazy, useCallback, useState } from 'react';
import { Outlet } from 'react-router';
import { OnceOpened } from '../components/OnceOpened';
import { LeaveQuestion } from '../components/saving/LeaveQuestion';
import { ShellUpdates } from '../components/update/ShellUpdates';
import { activeTheme, useUiStore } from '../stores/ui';
import { ParticleBackground } from '../theme/ParticleBackground';
import { PARTICLE_THEME } from '../theme/themes';
import { Sidebar } from './Sidebar';
import { TabBar } from './TabBar';
import { TitleBar } from './TitleBar';
import { useLeaveGuard } from './useLeaveGuard';
import { useShellListeners } from './useShellListeners';
import { useShellShortcuts } from './useShellShortcuts';

// The global dialogs load their code the first time they open, so start-up only pays for the frame.
const CommandPalette = lazy(() => import('./dialogs/CommandPalette').then((m) => ({ default: m.CommandPalette })));
const ShortcutsDialog = lazy(() => import('./dialogs/ShortcutsDialog').then((m) => ({ default: m.ShortcutsDialog })));
const NewNoteDialog = lazy(() => import('./dialogs/NewNoteDialog').then((m) => ({ default: m.NewNoteDialog })));

/** The frame around every page: sidebar, title bar, note tabs, the content area and the global dialogs. */
export function Layout() {
  const focusMode = useUiStore((s) => s.focusMode);
  const particles = useUiStore((s) => activeTheme(s) === PARTICLE_THEME);
  const createModalOpen = useUiStore((s) => s.createModalOpen);
  const closeCreateModal = useUiStore((s) => s.closeCreateModal);
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [shortcutsOpen, setShortcutsOpen] = useState(false);

  const openPalette = useCallback(() => setPaletteOpen(true), []);
  const closePalette = useCallback(() => setPaletteOpen(false), []);
  const togglePalette = useCallback(() => setPaletteOpen((open) => !open), []);
  const openShortcuts = useCallback(() => setShortcutsOpen(true), []);
  const closeShortcuts = useCallback(() => setShortcutsOpen(false), []);
  const toggleShortcuts = useCallback(() => setShortcutsOpen((open) => !open), []);

  useLeaveGuard();
  useShellListeners({ openPalette });
  useShellShortcuts({ togglePalette, toggleShortcuts });

  return (
    <div className={focusMode ? 'app-layout app-focus-mode' : 'app-layout'}>
      {particles && <ParticleBackground />}
      {!focusMode && <Sidebar />}
      <div className="app-main">
        {!focusMode && <TitleBar onOpenPalette={openPalette} />}
        <TabBar hidden={focusMode} />
        <main className="app-content">
          <Outlet />
        </main>
      </div>
      <OnceOpened open={paletteOpen}>
        <CommandPalette open={paletteOpen} onClose={closePalette} onOpenShortcuts={openShortcuts} />
      </OnceOpened>
      <OnceOpened open={shortcutsOpen}>
        <ShortcutsDialog open={shortcutsOpen} onClose={closeShortcuts} />
      </OnceOpened>
      <OnceOpened open={createModalOpen}>
        <NewNoteDialog open={createModalOpen} onClose={closeCreateModal} />
      </OnceOpened>
      <ShellUpdates />
      <LeaveQuestion />
    </div>
  );
}
