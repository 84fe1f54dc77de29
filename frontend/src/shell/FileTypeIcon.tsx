interface Badge {
  label: string;
  color: string;
  background: string;
}

/** The label of a note's source file type; notes without a source file are plain text. */
export function fileTypeBadge(sourceFileType: string | null | undefined): Badge {
  switch (sourceFileType) {
    case 'pdf':
      return { label: 'PDF', color: '#D4380D', background: '#FFF1F0' };
    case 'docx':
    case 'doc':
      return { label: 'W', color: '#1677FF', background: '#E6F4FF' };
    case 'md':
    case 'markdown':
      return { label: 'M↓', color: '#08979C', background: '#E6FFFB' };
    default:
      return { label: 'T', color: '#8C8C8C', background: '#FAFAFA' };
  }
}

function labelFontSize(label: string): number {
  const length = [...label].length;
  if (length >= 3) return 5;
  return length === 2 ? 6.5 : 8;
}

/** A small page shape carrying the file type's label. */
export function FileTypeIcon({ sourceFileType, size = 16 }: { sourceFileType?: string | null; size?: number }) {
  const badge = fileTypeBadge(sourceFileType);
  return (
    <svg width={size} height={size} viewBox="0 0 16 16" aria-hidden="true" className="file-type-icon">
      <path
        d="M3 1.5h7l3 3v10a.5.5 0 0 1-.5.5h-9.5a.5.5 0 0 1-.5-.5v-12.5a.5.5 0 0 1 .5-.5z"
        fill={badge.background}
        stroke={badge.color}
        strokeWidth="0.8"
      />
      <path d="M10 1.5v3h3" fill="none" stroke={badge.color} strokeWidth="0.8" />
      <text
        x="8"
        y="11"
        textAnchor="middle"
        fontSize={labelFontSize(badge.label)}
        fontWeight="700"
        fill={badge.color}
        fontFamily="Arial, sans-serif"
      >
        {badge.label}
      </text>
    </svg>
  );
}
