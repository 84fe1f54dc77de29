import { Alert, Progress } from 'antd';
import type { ReactNode } from 'react';
import type { ImportProgress } from '../../api/types';
import { progressPercent } from './settingsText';

/** The small progress bar of a running import or export, with the file it is working on. */
export function RunProgress({ progress, verb }: { progress: ImportProgress; verb: string }) {
  return (
    <div className="settings-progress">
      <Progress
        size="small"
        percent={progressPercent(progress.current, progress.total)}
        format={() => `${progress.current}/${progress.total}`}
      />
      <div className="settings-progress-file">
        {verb}: {progress.file_name}
      </div>
    </div>
  );
}

/** The closable outcome of the last run: a warning when some files failed, a success otherwise. */
export function RunResult({
  title,
  errors,
  more,
  onClose,
}: {
  title: string;
  errors: string[];
  more?: string | null;
  onClose(): void;
}) {
  let description: ReactNode = null;
  if (errors.length > 0 || more) {
    description = (
      <ul className="settings-result-errors">
        {errors.map((error, i) => (
          <li key={i}>{error}</li>
        ))}
        {more && <li className="settings-result-more">{more}</li>}
      </ul>
    );
  }
  return (
    <Alert
      className="settings-result"
      type={errors.length > 0 ? 'warning' : 'success'}
      showIcon
      closable={{ onClose, 'aria-label': '关闭' }}
      title={title}
      description={description}
    />
  );
}
