import { describe, expect, it, vi } from 'vitest';
import { screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { renderPage } from '../renderPage';
import { TopDomains } from './TopDomains';

const lists = {
  all: [{ domain: 'ads.test', count: 9 }, { domain: 'news.test', count: 5 }],
  blocked: [{ domain: 'ads.test', count: 9 }],
  allowed: [{ domain: 'news.test', count: 5 }],
};

describe('Top Domains', () => {
  it('"All" offers what each row does in its own view: Allow and the block bar for a blocked name', async () => {
    const onRule = vi.fn();
    renderPage(<TopDomains lists={lists} loadingAll={false} busy={false} onRule={onRule} onInspect={() => {}} />);
    const ads = screen.getByText('ads.test').closest('li')!;
    const news = screen.getByText('news.test').closest('li')!;
    expect(ads.querySelector('.meter')).toHaveClass('block');
    expect(news.querySelector('.meter')).toHaveClass('allow');
    await userEvent.click(ads.querySelector('button[title="Whitelist domain"]')!);
    expect(onRule).toHaveBeenCalledWith('ads.test', 'allow');
    expect(ads.querySelector('button[title="Block domain"]')).toBeNull();
    await userEvent.click(news.querySelector('button[title="Block domain"]')!);
    expect(onRule).toHaveBeenCalledWith('news.test', 'deny');
  });

  it('"Allowed" keeps offering Block', async () => {
    renderPage(<TopDomains lists={lists} loadingAll={false} busy={false} onRule={() => {}} onInspect={() => {}} />);
    await userEvent.click(screen.getByRole('button', { name: 'Allowed' }));
    expect(screen.getByText('news.test').closest('li')!.querySelector('button[title="Block domain"]')).not.toBeNull();
  });
});
