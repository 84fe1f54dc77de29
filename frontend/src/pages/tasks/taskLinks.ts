/**
 * The address a task's web link opens: as entered when it names its scheme ("https:", "mailto:"),
 * else as an https address ("example.org/a" opens https://example.org/a).
 */
export function webAddress(target: string): string {
  const address = target.trim();
  return /^[a-z][a-z0-9+.-]*:/i.test(address) ? address : `https://${address}`;
}
