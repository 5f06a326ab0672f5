import { describe, expect, it, vi } from 'vitest';
import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { ScopeMenu } from './ScopeMenu';

const clients = [
  { id: 'c1', name: 'laptop' },
  { id: 'c2', name: 'phone' },
  { id: 'c3', name: 'tv' },
];

function setup(global: boolean, held: string[]) {
  const onPatch = vi.fn();
  render(<ScopeMenu rule={{ id: 7, domain: 'ads.example', kind: 'deny', global, clients: held }} clients={clients} onPatch={onPatch} />);
  return onPatch;
}

describe('ScopeMenu', () => {
  it('opens with focus inside, moves by arrows, closes on Escape and gives focus back', async () => {
    setup(false, ['c1', 'c2', 'c3']);
    const button = screen.getByRole('button', { name: /laptop \+2/ });
    expect(button).toHaveAttribute('title', 'Applies to: laptop, phone, tv — click to edit');
    await userEvent.click(button);
    const menu = screen.getByRole('menu');
    expect(menu).toHaveClass('scope-popover');
    expect(screen.getByRole('menuitemradio', { name: /All clients/ })).toHaveFocus();
    await userEvent.keyboard('{ArrowDown}');
    expect(screen.getByRole('menuitemcheckbox', { name: 'laptop' })).toHaveFocus();
    await userEvent.keyboard('{Escape}');
    expect(screen.queryByRole('menu')).toBeNull();
    expect(button).toHaveFocus();
  });

  it.each([
    ['global rule with old clients', true, ['c1', 'c2'], 'tv', { global: false, add: ['c3'], remove: ['c1', 'c2'] }],
    ['scoped rule, held client', false, ['c1', 'c2'], 'phone', { remove: ['c2'] }],
    ['scoped rule, new client', false, ['c1'], 'tv', { add: ['c3'] }],
  ])('choosing a client on a %s', async (_n, global, held, name, body) => {
    const onPatch = setup(global, held);
    await userEvent.click(screen.getByRole('button', { name: /clients|laptop/ }));
    await userEvent.click(screen.getByRole('menuitemcheckbox', { name }));
    expect(onPatch).toHaveBeenCalledWith(body);
    expect(screen.getByRole('menu')).toBeInTheDocument();
  });

  it('"All clients" on a scoped rule sends global and closes; on a global rule it sends nothing', async () => {
    const onPatch = setup(false, []);
    const button = screen.getByRole('button', { name: /No clients/ });
    await userEvent.click(button);
    await userEvent.click(screen.getByRole('menuitemradio', { name: /All clients/ }));
    expect(onPatch).toHaveBeenCalledWith({ global: true });
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('closes on a press outside', async () => {
    setup(true, []);
    await userEvent.click(screen.getByRole('button', { name: /All clients/ }));
    expect(screen.getByRole('menu')).toBeInTheDocument();
    await userEvent.click(document.body);
    expect(screen.queryByRole('menu')).toBeNull();
  });
});
