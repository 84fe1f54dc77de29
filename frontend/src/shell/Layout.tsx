import { useCallback, useState } from 'react';
import { Outlet } from 'react-router';
import { activeTheme, useUiStore } from '../stores/ui';
import { ParticleBackground } from '../theme/ParticleBackground';
import { PARTICLE_THEME } from '../theme/themes';
import { Sidebar } from './Sidebar';
import { TabBar } from './TabBar';
import { TitleBar } from './TitleBar';
import { useShellListeners } from './useShellListeners';
import { useShellShortcuts } from './useShellShortcuts';

/** The frame around every page: sidebar, title bar, note tabs and the content area. */
export function Layout() {
  const focusMode = useUiStore((s) => s.focusMode);
  const particles = useUiStore((s) => activeTheme(s) === PARTICLE_THEME);
  // Open flags of the command palette and the shortcuts dialog, which the shell hosts; the
  // dialogs themselves are not part of the interface yet, so nothing reads the flags so far.
  const [, setPaletteOpen] = useState(false);
  const [, setShortcutsOpen] = useState(false);

  const openPalette = useCallback(() => setPaletteOpen(true), []);
  const togglePalette = useCallback(() => setPaletteOpen((open) => !open), []);
  const toggleShortcuts = useCallback(() => setShortcutsOpen((open) => !open), []);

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
    </div>
  );
}
