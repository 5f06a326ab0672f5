import { describe, expect, it, vi } from 'vitest';
import { screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { api } from '../../api/api';
import { renderPage } from '../renderPage';
import { BackupPage } from './BackupPage';

const oneSkipped = {
  dry_run: true,
  lists: { added: 1, existing: 0, invalid: [] },
  rules: { added: 0, merged: 0, unchanged: 2, invalid: [{ domain: '/[/', error: 'invalid regex' }] },
  clients: { matched: 1, created: 0 },
};

const file = (text: string) => new File([text], 'backup.json', { type: 'application/json' });

describe('BackupPage', () => {
  it('refuses a file that is not JSON without sending it', async () => {
    const imp = vi.spyOn(api, 'importDoc');
    renderPage(<BackupPage />);
    await userEvent.upload(screen.getByLabelText('Export file to import'), file('hello'));
    expect(await screen.findByText('That file is not valid JSON.')).toBeInTheDocument();
    expect(imp).not.toHaveBeenCalled();
  });

  it('previews with a dry run, then applies the same text', async () => {
    const text = '{"format":"wardlet-export","rules":[]}';
    const imp = vi
      .spyOn(api, 'importDoc')
      .mockResolvedValueOnce(oneSkipped)
      .mockResolvedValueOnce({ ...oneSkipped, dry_run: false });
    renderPage(<BackupPage />);
    await userEvent.upload(screen.getByLabelText('Export file to import'), file(text));
    expect(await screen.findByText('backup.json')).toBeInTheDocument();
    expect(imp).toHaveBeenCalledWith(text, true);
    expect(screen.getByText('Block lists: 1 to add, 0 already here (left as they are)')).toBeInTheDocument();
    expect(screen.getByText('1 entry skipped')).toBeInTheDocument();
    expect(screen.getByText('/[/: invalid regex')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Apply import' }));
    expect(await screen.findByText('Import done.')).toBeInTheDocument();
    expect(imp).toHaveBeenLastCalledWith(text, false);
    expect(screen.getByText('Rules: 0 added, 0 widened, 2 unchanged')).toBeInTheDocument();
    expect(screen.getByText('1 entry skipped')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Apply import' })).toBeNull();
  });

  it('exports the ticked parts', async () => {
    const exp = vi.spyOn(api, 'exportFile').mockResolvedValue({ bytes: new ArrayBuffer(2), fileName: 'wardlet-export.json' });
    URL.createObjectURL = vi.fn(() => 'blob:x');
    URL.revokeObjectURL = vi.fn();
    renderPage(<BackupPage />);
    await userEvent.click(screen.getByLabelText('Block lists'));
    await userEvent.click(screen.getByRole('button', { name: /Export Backup/ }));
    await waitFor(() => expect(exp).toHaveBeenCalledWith(['rules']));
  });
});
