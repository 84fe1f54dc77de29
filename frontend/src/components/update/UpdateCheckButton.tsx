import { Button } from 'antd';

/**
 * The "检查更新" button of the settings and about pages: runs a check by hand and opens the page's
 * own update dialog when a newer version is offered. `link` is the about page's link-style form.
 */
export function UpdateCheckButton({ link = false }: { link?: boolean }) {
  // The updater is not built yet: the button is shown but does nothing.
  return (
    <Button type={link ? 'link' : 'default'} disabled>
      检查更新
    </Button>
  );
}
