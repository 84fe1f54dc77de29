import { ExclamationCircleFilled } from '@ant-design/icons';
import type { App } from 'antd';

type ModalApi = ReturnType<typeof App.useApp>['modal'];

/**
 * Asks before an import that replaces the local library; resolves true only when the user
 * confirms with the danger button (closing the dialog counts as declining).
 */
export async function confirmOverwrite(
  modal: ModalApi,
  { title, content, okText }: { title: string; content: string; okText: string },
): Promise<boolean> {
  const confirmed = await modal.confirm({
    title,
    content,
    icon: <ExclamationCircleFilled style={{ color: '#ff4d4f' }} />,
    okText,
    okButtonProps: { danger: true },
    cancelText: '取消',
  });
  return confirmed === true;
}
