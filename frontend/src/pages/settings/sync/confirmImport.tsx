import { ExclamationCircleFilled } from '@ant-design/icons';
import { getSystemInfo } from '../../../api/commands';
import type { ImportMode } from '../../../api/types';
import type { ModalApi } from '../../../components/modalApi';

/** Where the package comes from: a ZIP file, this device's cloud snapshot, or another device's. */
export type ImportSource = { kind: 'zip' } | { kind: 'pull' } | { kind: 'snapshot'; device: string };

const PULL_WARNING = '本地所有数据将被云端数据替换。确定继续？';

/** Where the library before an import is kept: the data folder, named when it can be read. */
function keptIn(): Promise<string> {
  return getSystemInfo().then(
    (info) => `数据目录 ${info.dataDir} 中`,
    () => '数据目录中',
  );
}

/**
 * Both modes replace the library's notes and settings with the package's: an overwrite also clears
 * the asset folders, a merge keeps the local asset files but not the notes the package lacks. The
 * library before the import is kept beside it in the data folder; the ZIP import and the merge say
 * where.
 */
async function question(mode: ImportMode, source: ImportSource) {
  const from = source.kind === 'snapshot' ? ` "${source.device}" 的数据` : '';
  if (mode === 'overwrite') {
    return source.kind === 'zip'
      ? {
          title: '覆盖式导入 — 危险操作',
          content:
            '当前本地所有笔记、图片、PDF、Word 都会被清空并替换为该 ZIP 包里的数据。' +
            `导入前的笔记、设置和文件会保留在${await keptIn()}（app.db.before-sync、qv_assets.before-sync 等），需要时可用它们找回。确定继续？`,
          okText: '我已备份，继续',
        }
      : { title: `覆盖式拉取${from} — 危险操作`, content: PULL_WARNING, okText: '继续' };
  }
  const dataDir = await keptIn();
  const [verb, packageName] = source.kind === 'zip' ? ['导入', '该 ZIP 包'] : ['拉取', '云端快照'];
  return {
    title: `合并式${verb}${from} — 笔记和设置将被替换`,
    content:
      `合并会保留本地已有的图片、PDF 和 Word 文件，但笔记（连同文件夹、标签、AI 对话）和应用设置将被替换为${packageName}里的数据，` +
      `本地有而${packageName}里没有的笔记不会留在资料库中。${verb}前的笔记和设置会保留在${dataDir}（app.db.before-sync 等文件），需要时可用它们找回。确定继续？`,
    okText: '继续',
  };
}

/**
 * Asks before an import, in either mode, since both replace the local library's notes; resolves
 * true only when the user confirms with the danger button (closing the dialog counts as declining).
 */
export async function confirmImport(modal: ModalApi, mode: ImportMode, source: ImportSource): Promise<boolean> {
  const { title, content, okText } = await question(mode, source);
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
