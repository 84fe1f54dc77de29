import { useEffect } from 'react';
import { useNavigate } from 'react-router';
import { useUiStore } from '../stores/ui';

export interface ShellShortcutActions {
  togglePalette(): void;
  toggleShortcuts(): void;
}

/**
 * Window-wide keys. The browser's own handling is suppressed for all of them except Escape,
 * which other parts of the page also use. Ctrl/Cmd+W belongs to the tab bar.
 */
export function useShellShortcuts({ togglePalette, toggleShortcuts }: ShellShortcutActions): void {
  const navigate = useNavigate();

  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      const ui = useUiStore.getState();
      const mod = e.ctrlKey || e.metaKey;
      if (mod && e.key === 'k') {
        e.preventDefault();
        togglePalette();
      } else if (e.key === 'F1') {
        e.preventDefault();
        toggleShortcuts();
      } else if (e.key === 'F11') {
        e.preventDefault();
        ui.setFocusMode(!ui.focusMode);
      } else if (e.key === 'Escape') {
        if (ui.focusMode) ui.setFocusMode(false);
      } else if (e.altKey && e.key === 'ArrowLeft') {
        e.preventDefault();
        navigate(-1);
      } else if (e.altKey && e.key === 'ArrowRight') {
        e.preventDefault();
        navigate(1);
      } else if (mod && (e.key === 'n' || e.key === 'N')) {
        e.preventDefault();
        ui.openCreateModal();
      }
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [navigate, togglePalette, toggleShortcuts]);
}
