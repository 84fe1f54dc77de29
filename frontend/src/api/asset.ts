/**
 * The address under which the web view loads a local file: the asset scheme, the host
 * "localhost", then the absolute path as one percent-encoded component ("/" becomes "%2F").
 */
export function assetUrl(absolutePath: string): string {
  return `asset://localhost/${encodeURIComponent(absolutePath)}`;
}
