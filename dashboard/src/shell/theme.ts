// Colour theme rules. The scheme is light or dark; an embed theme (set by the
// app that hosts the page in a web view) forces dark and is never stored.
export const EMBED_THEMES = ['aurora', 'sunset', 'neon', 'graphite'] as const;
export type EmbedTheme = (typeof EMBED_THEMES)[number];
export type Scheme = 'light' | 'dark';

export const THEME_KEY = 'app-theme';

export interface ThemeState {
  scheme: Scheme;
  embed: EmbedTheme | null;
}

export function isEmbedTheme(v: unknown): v is EmbedTheme {
  return typeof v === 'string' && (EMBED_THEMES as readonly string[]).includes(v);
}

export function embedThemeFrom(search: string): EmbedTheme | null {
  const v = new URLSearchParams(search).get('embedTheme');
  return isEmbedTheme(v) ? v : null;
}

// Precedence: embed theme (dark), then the stored choice, then the system.
export function initialTheme(search: string, stored: string | null, prefersDark: boolean): ThemeState {
  const embed = embedThemeFrom(search);
  if (embed) return { scheme: 'dark', embed };
  if (stored === 'light' || stored === 'dark') return { scheme: stored, embed: null };
  return { scheme: prefersDark ? 'dark' : 'light', embed: null };
}

// {type: "wardlet-theme", theme} with one of the four names; anything else is ignored.
export function themeFromMessage(data: unknown): EmbedTheme | null {
  if (typeof data !== 'object' || data === null) return null;
  const m = data as { type?: unknown; theme?: unknown };
  return m.type === 'wardlet-theme' && isEmbedTheme(m.theme) ? m.theme : null;
}

export function toggled(state: ThemeState): ThemeState {
  return { scheme: state.scheme === 'dark' ? 'light' : 'dark', embed: null };
}

export function applyTheme(
  root: HTMLElement,
  storage: Pick<Storage, 'setItem'>,
  state: ThemeState,
): void {
  root.setAttribute('data-theme', state.scheme);
  if (state.embed) {
    root.setAttribute('data-embed-theme', state.embed);
    return;
  }
  root.removeAttribute('data-embed-theme');
  try {
    storage.setItem(THEME_KEY, state.scheme);
  } catch {
    // Storage may be unavailable (private mode); the scheme still applies.
  }
}

export interface InitialTheme extends ThemeState {
  // The scheme came from the system's preference (no embed theme, nothing stored).
  fromSystem: boolean;
}

export function readInitialTheme(): InitialTheme {
  let stored: string | null = null;
  try {
    stored = window.localStorage.getItem(THEME_KEY);
  } catch {
    stored = null;
  }
  const prefersDark = window.matchMedia?.('(prefers-color-scheme: dark)').matches ?? false;
  const state = initialTheme(window.location.search, stored, prefersDark);
  return { ...state, fromSystem: !state.embed && stored !== 'light' && stored !== 'dark' };
}
