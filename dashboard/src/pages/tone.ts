// Colour meaning of a badge: allow, block, warning, accent, or none.
export type Tone = 'allow' | 'block' | 'warning' | 'accent' | 'neutral';

export function badgeClass(tone: Tone): string {
  return tone === 'neutral' ? 'badge' : `badge ${tone}`;
}
