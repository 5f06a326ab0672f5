import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { CircleCheck, CircleAlert, Info, X } from 'lucide-react';

export type NoticeKind = 'success' | 'error' | 'info';

interface Notice {
  id: number;
  kind: NoticeKind;
  text: string;
}

export interface Notify {
  success: (text: string) => void;
  error: (text: string) => void;
  info: (text: string) => void;
}

export const NOTICE_MS = 4000;

const NotifyContext = createContext<Notify | null>(null);

export function useNotify(): Notify {
  const n = useContext(NotifyContext);
  if (!n) throw new Error('useNotify outside NoticeProvider');
  return n;
}

const ICONS = { success: CircleCheck, error: CircleAlert, info: Info } as const;

function NoticeItem({ notice, onClose }: { notice: Notice; onClose: (id: number) => void }) {
  useEffect(() => {
    const t = window.setTimeout(() => onClose(notice.id), NOTICE_MS);
    return () => window.clearTimeout(t);
  }, [notice.id, onClose]);
  const Icon = ICONS[notice.kind];
  return (
    <div className={`notice notice-${notice.kind}`}>
      <Icon size={18} aria-hidden="true" className="notice-icon" />
      <span className="notice-text">{notice.text}</span>
      <button type="button" className="btn-icon" aria-label="Close notification" onClick={() => onClose(notice.id)}>
        <X size={16} aria-hidden="true" />
      </button>
    </div>
  );
}

// Notices stack at the bottom right inside one live region; each leaves 4 s
// after it came or when closed.
export function NoticeProvider({ children }: { children: ReactNode }) {
  const [notices, setNotices] = useState<Notice[]>([]);
  const next = useRef(1);
  const close = useCallback((id: number) => setNotices((ns) => ns.filter((n) => n.id !== id)), []);
  const push = useCallback((kind: NoticeKind, text: string) => {
    const id = next.current++;
    setNotices((ns) => [...ns, { id, kind, text }]);
  }, []);
  const notify = useMemo<Notify>(
    () => ({
      success: (t) => push('success', t),
      error: (t) => push('error', t),
      info: (t) => push('info', t),
    }),
    [push],
  );
  return (
    <NotifyContext.Provider value={notify}>
      {children}
      <div className="notices" role="status" aria-live="polite">
        {notices.map((n) => (
          <NoticeItem key={n.id} notice={n} onClose={close} />
        ))}
      </div>
    </NotifyContext.Provider>
  );
}
