import { App as AntApp } from 'antd';
import { HashRouter } from 'react-router';
import { AppRoutes } from './routes';
import { TaskReminderDialog } from './shell/dialogs/TaskReminderDialog';
import { ErrorScreen } from './shell/ErrorScreen';
import { ThemeProvider } from './theme/ThemeProvider';

/**
 * The root: theme and locale, the message context, the error screen, and inside it the router
 * and the task reminder dialog, which listens whatever page is shown.
 */
export function Root() {
  return (
    <ThemeProvider>
      <AntApp className="app-root">
        <ErrorScreen>
          <HashRouter>
            <AppRoutes />
          </HashRouter>
          <TaskReminderDialog />
        </ErrorScreen>
      </AntApp>
    </ThemeProvider>
  );
}
