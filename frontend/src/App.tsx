import { App as AntApp } from 'antd';
import { HashRouter } from 'react-router';
import { AppRoutes } from './routes';
import { ErrorScreen } from './shell/ErrorScreen';
import { ThemeProvider } from './theme/ThemeProvider';

/** The root: theme and locale, the message context, the error screen, and the router inside it. */
export function Root() {
  return (
    <ThemeProvider>
      <AntApp className="app-root">
        <ErrorScreen>
          <HashRouter>
            <AppRoutes />
          </HashRouter>
        </ErrorScreen>
      </AntApp>
    </ThemeProvider>
  );
}
