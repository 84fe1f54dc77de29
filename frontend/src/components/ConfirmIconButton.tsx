import { Button, Popconfirm, Tooltip } from 'antd';
import { useState, type ReactNode } from 'react';

interface Props {
  icon: ReactNode;
  /** The tooltip and the button's accessible name. */
  label: string;
  confirm: string;
  onConfirm(): unknown;
  danger?: boolean;
}

/** A small icon button with a tooltip that asks before it acts; the tooltip hides while asking. */
export function ConfirmIconButton({ icon, label, confirm, onConfirm, danger }: Props) {
  const [asking, setAsking] = useState(false);
  return (
    <Popconfirm title={confirm} okText="确定" cancelText="取消" open={asking} onOpenChange={setAsking} onConfirm={onConfirm}>
      <Tooltip title={label} open={asking ? false : undefined}>
        <Button type="text" size="small" danger={danger} icon={icon} aria-label={label} />
      </Tooltip>
    </Popconfirm>
  );
}
