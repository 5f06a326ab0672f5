import { useCallback, useEffect, useRef, useState } from 'react';
import { applyTheme, themeFromMessage, toggled, type InitialTheme, type ThemeState } from './theme';

// The initial scheme is read in main.tsx before the first paint and handed in.
export function useTheme(initial: InitialTheme): { theme: ThemeState; toggle: () => void } {
  const [theme, setTheme] = useState<ThemeState>({ scheme: initial.scheme, embed: initial.embed });
  // A scheme taken from the system follows it until the user picks one.
  const followSystem = useRef(initial.fromSystem);

  useEffect(() => {
    applyTheme(document.documentElement, window.localStorage, theme);
  }, [theme]);

  useEffect(() => {
    const media = window.matchMedia?.('(prefers-color-scheme: dark)');
    if (!media) return;
    const onChange = (e: MediaQueryListEvent) => {
      if (followSystem.current) setTheme((t) => (t.embed ? t : { scheme: e.matches ? 'dark' : 'light', embed: null }));
    };
    media.addEventListener('change', onChange);
    return () => media.removeEventListener('change', onChange);
  }, []);

  // The hosting web view may switch the embed theme at any time.
  useEffect(() => {
    const onMessage = (e: MessageEvent) => {
      const embed = themeFromMessage(e.data);
      if (embed) setTheme({ scheme: 'dark', embed });
    };
    window.addEventListener('message', onMessage);
    return () => window.removeEventListener('message', onMessage);
  }, []);

  const toggle = useCallback(() => {
    followSystem.current = false;
    setTheme(toggled);
  }, []);
  return { theme, toggle };
}
