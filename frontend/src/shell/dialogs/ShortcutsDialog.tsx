import { Modal } from 'antd';
import { Fragment } from 'react';
import { KeyboardIcon } from './KeyboardIcon';
import { SHORTCUT_GROUPS } from './shortcutTable';
import './dialogs.css';

export interface ShortcutsDialogProps {
  open: boolean;
  onClose(): void;
}

/** The keyboard shortcuts of the shell and the editor, for reading. */
export function ShortcutsDialog({ open, onClose }: ShortcutsDialogProps) {
  return (
    <Modal
      open={open}
      onCancel={onClose}
      footer={null}
      width={520}
      className="shortcuts-dialog"
      title={
        <span className="shortcuts-title">
          <KeyboardIcon />
          键盘快捷键
        </span>
      }
    >
      <div className="shortcuts-body">
        {SHORTCUT_GROUPS.map((group) => (
          <section key={group.title} className="shortcuts-group">
            <h4 className="shortcuts-group-title">{group.title}</h4>
            {group.entries.map((entry) => (
              <div key={entry.description} className="shortcuts-entry">
                <span className="shortcuts-description">{entry.description}</span>
                <span className="shortcuts-keys">
                  {entry.keys.map((key, i) => (
                    <Fragment key={key}>
                      {i > 0 && <span className="shortcuts-plus">+</span>}
                      <kbd>{key}</kbd>
                    </Fragment>
                  ))}
                </span>
              </div>
            ))}
          </section>
        ))}
      </div>
    </Modal>
  );
}
