import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { QueryClientProvider } from '@tanstack/react-query';
import { createQueryClient } from './api/queryClient';
import { NoticeProvider } from './shell/notices';
import { Shell } from './shell/Shell';
import { applyTheme, readInitialTheme } from './shell/theme';
import './styles/index.css';

// Before the first paint, so the page never flashes the other scheme.
const initialTheme = readInitialTheme();
applyTheme(document.documentElement, window.localStorage, initialTheme);

const queryClient = createQueryClient();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <QueryClientProvider client={queryClient}>
      <NoticeProvider>
        <Shell initialTheme={initialTheme} />
      </NoticeProvider>
    </QueryClientProvider>
  </StrictMode>,
);
