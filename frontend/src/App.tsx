import { App as AntApp } from 'antd';
import { createHashRouter, RouterProvider, useRouteError } from 'react-router';
import { AppRoutes } from './routes';
import { TaskReminderDialog } from './shell/dialogs/TaskReminderDialog';
import { ErrorScreen } from './shell/ErrorScreen';
import { RestoredNotice } from './shell/RestoredNotice';
import { ThemeProvider } from './theme/ThemeProvider';

/** A page that failed to draw goes on to the error screen, which replaces the whole interface. */
function PassOnRouteError(): never {
  throw useRouteError();
}

// A router that knows every navigation before it happens, so that a page with unsaved edits
// can hold it (the back button included) until the user has answered.
const router = createHashRouter([{ path: '*', element: <AppRoutes />, ErrorBoundary: PassOnRouteError }]);

/**
 * The root: theme and locale, the message context, the error screen, and inside it the router
 * and the task reminder dialog, which listens whatever page is shown; beside it the notice of a
 * page loaded again after its process ended.
 */
export function Root() {
  return (
    <ThemeProvider>
      <AntApp className="app-root">
        <ErrorScreen>
          {/* A route change is drawn at once rather than as a transition: while the next page's
              code loads, the page being left is gone, not still on screen taking keys. */}
          <RouterProvider router={router} useTransitions={false} />
          <TaskReminderDialog />
        </ErrorScreen>
        <RestoredNotice />
      </AntApp>
    </ThemeProvider>
  );
}
