import { useCallback, useEffect, useState } from 'react';
import { applyTheme, readInitialTheme, themeFromMessage, toggled, type ThemeState } from './theme';

export function useTheme(): { theme: ThemeState; toggle: () => void } {
  const [theme, setTheme] = useState<ThemeState>(readInitialTheme);

  useEffect(() => {
    applyTheme(document.documentElement, window.localStorage, theme);
  }, [theme]);

  // The hosting web view may switch the embed theme at any time.
  useEffect(() => {
    const onMessage = (e: MessageEvent) => {
      const embed = themeFromMessage(e.data);
      if (embed) setTheme({ scheme: 'dark', embed });
    };
    window.addEventListener('message', onMessage);
    return () => window.removeEventListener('message', onMessage);
  }, []);

  const toggle = useCallback(() => setTheme(toggled), []);
  return { theme, toggle };
}
