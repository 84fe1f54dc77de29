export interface ShortcutEntry {
  keys: string[];
  description: string;
}

export interface ShortcutGroup {
  title: string;
  entries: ShortcutEntry[];
}

const entry = (keys: string, description: string): ShortcutEntry => ({ keys: keys.split(' + '), description });

// The editor's keys are listed as the editor binds them (strikethrough on Ctrl + Shift + S,
// headings on Ctrl + Alt + number), so the dialog never promises a key that does nothing.
export const SHORTCUT_GROUPS: readonly ShortcutGroup[] = [
  {
    title: '全局',
    entries: [
      entry('Ctrl + K', '打开命令面板'),
      entry('Ctrl + S', '保存当前笔记'),
      entry('F11', '专注模式'),
      entry('Esc', '退出专注模式'),
    ],
  },
  {
    title: '编辑器 - 文本格式',
    entries: [
      entry('Ctrl + B', '粗体'),
      entry('Ctrl + I', '斜体'),
      entry('Ctrl + U', '下划线'),
      entry('Ctrl + Shift + S', '删除线'),
      entry('Ctrl + Shift + H', '高亮'),
      entry('Ctrl + E', '行内代码'),
    ],
  },
  {
    title: '编辑器 - 段落',
    entries: [
      entry('Ctrl + Alt + 1', '标题 1'),
      entry('Ctrl + Alt + 2', '标题 2'),
      entry('Ctrl + Alt + 3', '标题 3'),
      entry('Ctrl + Shift + 7', '有序列表'),
      entry('Ctrl + Shift + 8', '无序列表'),
      entry('Ctrl + Shift + 9', '任务列表'),
      entry('Ctrl + Shift + B', '引用'),
      entry('Ctrl + Alt + C', '代码块'),
    ],
  },
  {
    title: '编辑器 - 操作',
    entries: [
      entry('Ctrl + Z', '撤销'),
      entry('Ctrl + Shift + Z', '重做'),
      entry('Ctrl + A', '全选'),
      entry('Tab', '增加缩进'),
      entry('Shift + Tab', '减少缩进'),
    ],
  },
];
