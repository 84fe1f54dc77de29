import dayjs from 'dayjs';
import 'dayjs/locale/zh-cn';
import { createRoot } from 'react-dom/client';
import { connect } from './api/client';
import { Root } from './App';
import { loadPreferences, startPreferenceWriteBack } from './stores/preferences';
import { activeTheme, useUiStore } from './stores/ui';
import { applyThemeAttributes } from './theme/ThemeProvider';
import './theme/themes.css';
import './shell/shell.css';

async function start(): Promise<void> {
  dayjs.locale('zh-cn');
  // The event stream opens first, so that no event sent during start-up is missed.
  connect();
  await loadPreferences();
  startPreferenceWriteBack();
  const ui = useUiStore.getState();
  applyThemeAttributes(activeTheme(ui), ui.themeCategory);
  createRoot(document.getElementById('root')!).render(<Root />);
}

void start();
