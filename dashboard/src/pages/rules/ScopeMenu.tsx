import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { createPortal } from 'react-dom';
import clsx from 'clsx';
import { Check, ChevronDown, Globe, Users } from 'lucide-react';
import { focusables, useFocusTrap } from '../../components/focusTrap';
import {
  allClientsPatch,
  clientPatch,
  MENU_WIDTH,
  menuClients,
  menuPlacement,
  scopeLabel,
  type NamedClient,
  type Placement,
  type RuleRow,
  type ScopePatch,
} from './ruleLogic';

interface Props {
  rule: RuleRow;
  clients: readonly NamedClient[];
  onPatch: (body: ScopePatch) => void;
}

// The "Applies to" button of a rule and the menu that edits its scope.
export function ScopeMenu({ rule, clients, onPatch }: Props) {
  const [place, setPlace] = useState<Placement | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const open = place !== null;
  const label = scopeLabel(rule, clients);
  const entries = menuClients(rule, clients);
  useFocusTrap(menu, open, () => setPlace(null));

  const count = entries.length;
  const openMenu = () => {
    const r = button.current?.getBoundingClientRect();
    if (r) setPlace(menuPlacement(r, count, window.innerWidth, window.innerHeight));
  };

  // The menu's height follows its entries, so a change re-places it.
  useLayoutEffect(() => {
    if (open) openMenu();
  }, [open, count]);

  useEffect(() => {
    if (!open) return;
    const close = () => setPlace(null);
    const outside = (e: Event) => {
      const t = e.target as Node | null;
      if (t && (menu.current?.contains(t) || button.current?.contains(t))) return;
      close();
    };
    document.addEventListener('pointerdown', outside);
    window.addEventListener('scroll', outside, true);
    window.addEventListener('resize', close);
    return () => {
      document.removeEventListener('pointerdown', outside);
      window.removeEventListener('scroll', outside, true);
      window.removeEventListener('resize', close);
    };
  }, [open]);

  // Up and Down move between the entries, Home and End to the ends.
  const arrowKeys = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    const items = focusables(e.currentTarget);
    const at = items.indexOf(document.activeElement as HTMLElement);
    const to =
      e.key === 'ArrowDown' ? at + 1 : e.key === 'ArrowUp' ? at - 1 : e.key === 'Home' ? 0 : e.key === 'End' ? items.length - 1 : null;
    if (to === null || items.length === 0) return;
    e.preventDefault();
    items[(to + items.length) % items.length]?.focus();
  };

  const chooseAll = () => {
    const body = allClientsPatch(rule);
    if (body) onPatch(body);
    setPlace(null);
  };

  return (
    <>
      <button
        ref={button}
        type="button"
        className={clsx('scope-button', label.warn && 'scope-button-warn', rule.global && 'scope-button-global')}
        title={label.title}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => (open ? setPlace(null) : openMenu())}
      >
        {rule.global ? <Globe size={13} aria-hidden /> : <Users size={13} aria-hidden />}
        <span className="scope-button-text">{label.text}</span>
        <ChevronDown size={13} aria-hidden />
      </button>
      {open &&
        createPortal(
          <div
            ref={menu}
            role="menu"
            aria-label={`Applies to ${rule.domain}`}
            className={clsx('scope-popover', place.above && 'scope-popover-above')}
            style={{ position: 'fixed', top: place.top, left: place.left, width: MENU_WIDTH }}
            onKeyDown={arrowKeys}
          >
            <button type="button" role="menuitemradio" aria-checked={rule.global} className="scope-menu-item" onClick={chooseAll}>
              <Globe size={15} aria-hidden />
              <span className="scope-menu-text">
                <span className="scope-menu-title">All clients</span>
                <span className="scope-menu-sub">Apply to every device</span>
              </span>
              {rule.global && <Check size={15} aria-hidden />}
            </button>
            <div className="scope-menu-section" role="presentation">
              Limit to clients
            </div>
            {entries.length === 0 ? (
              <div className="scope-menu-empty">No clients detected yet</div>
            ) : (
              entries.map((c) => {
                const ticked = !rule.global && rule.clients.includes(c.id);
                return (
                  <button
                    key={c.id}
                    type="button"
                    role="menuitemcheckbox"
                    aria-checked={ticked}
                    className="scope-menu-item"
                    onClick={() => onPatch(clientPatch(rule, c.id))}
                  >
                    <span className={clsx('scope-tick', ticked && 'scope-tick-on')} aria-hidden>
                      {ticked && <Check size={12} />}
                    </span>
                    <span className="scope-menu-title">{c.name}</span>
                  </button>
                );
              })
            )}
          </div>,
          document.body,
        )}
    </>
  );
}
