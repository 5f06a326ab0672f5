// Small shared pieces: table wrapper, spinner, external link, confirm, copy.
import type { ReactNode } from 'react';
import { clsx } from 'clsx';

// Tables scroll sideways inside this box, never the page.
export function TableResponsive({ children, className }: { children: ReactNode; className?: string }) {
  return <div className={clsx('table-responsive', className)}>{children}</div>;
}

export function Spinner({ label }: { label?: string }) {
  return <span className="spinner" role={label ? 'img' : undefined} aria-label={label} aria-hidden={label ? undefined : true} />;
}

// Links that leave the dashboard open in a new tab without handing it this page.
export function ExternalLink({ href, children, className }: { href: string; children: ReactNode; className?: string }) {
  return (
    <a href={href} className={className} target="_blank" rel="noopener noreferrer">
      {children}
    </a>
  );
}

// The browser's confirm box (a function so tests can stand in for it).
export function confirmAction(text: string): boolean {
  return window.confirm(text);
}

export async function copyText(text: string): Promise<void> {
  if (navigator.clipboard?.writeText) {
    await navigator.clipboard.writeText(text);
    return;
  }
  // Plain-HTTP pages have no clipboard API: fall back to a selected field.
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.appendChild(area);
  area.select();
  document.execCommand('copy');
  area.remove();
}

// The browser's locale number format.
const numberFormat = new Intl.NumberFormat();
export function formatNumber(n: number | undefined | null): string {
  return typeof n === 'number' && Number.isFinite(n) ? numberFormat.format(n) : '–';
}
