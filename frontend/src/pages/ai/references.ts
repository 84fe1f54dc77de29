/** How many notes a stored message drew on: the length of its JSON array, 0 for anything else. */
export function referenceCount(references: string | null): number {
  if (!references) return 0;
  try {
    const parsed: unknown = JSON.parse(references);
    return Array.isArray(parsed) ? parsed.length : 0;
  } catch {
    return 0;
  }
}
