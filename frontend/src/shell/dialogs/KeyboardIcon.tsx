import Icon from '@ant-design/icons';

function KeyboardSvg() {
  return (
    <svg viewBox="0 0 24 24" width="1em" height="1em" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round">
      <rect x="2" y="5" width="20" height="14" rx="2" />
      <path d="M6 9h.01M10 9h.01M14 9h.01M18 9h.01M6 12.5h.01M10 12.5h.01M14 12.5h.01M18 12.5h.01M8 16h8" />
    </svg>
  );
}

/** A keyboard, which the icon set lacks. */
export function KeyboardIcon() {
  return <Icon component={KeyboardSvg} />;
}
