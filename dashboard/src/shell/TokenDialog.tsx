import { useState } from 'react';
import { Modal } from '../components/Modal';
import { TOKEN_KEY, storedToken } from '../api/client';
import { useNotify } from './notices';

export const RELOAD_DELAY_MS = 300;

export function TokenDialog({ onClose }: { onClose: () => void }) {
  const notify = useNotify();
  const stored = storedToken(window.localStorage);
  const [field, setField] = useState(stored);

  const reloadSoon = () => window.setTimeout(() => window.location.reload(), RELOAD_DELAY_MS);

  const clear = () => {
    window.localStorage.removeItem(TOKEN_KEY);
    onClose();
    notify.info('Token removed. Reloading…');
    reloadSoon();
  };
  const save = () => {
    window.localStorage.setItem(TOKEN_KEY, field.trim());
    onClose();
    notify.success('Token saved. Reloading page…');
    reloadSoon();
  };

  return (
    <Modal
      title="API Authentication Token"
      onClose={onClose}
      footer={
        <>
          {stored ? (
            <button type="button" className="btn-danger" onClick={clear}>
              Clear Token (Sign Out)
            </button>
          ) : null}
          <span className="spacer" />
          <button type="button" className="btn-secondary" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn-primary" onClick={save}>
            Save &amp; Apply
          </button>
        </>
      }
    >
      <form
        onSubmit={(e) => {
          e.preventDefault();
          save();
        }}
      >
        <p className="modal-text">
          Wardlet uses a bearer token for administrative access. Enter your daemon or client token below:
        </p>
        <input
          type="password"
          className="text-input"
          aria-label="API token"
          placeholder="Paste token here…"
          autoComplete="off"
          value={field}
          onChange={(e) => setField(e.target.value)}
          data-autofocus
        />
      </form>
    </Modal>
  );
}
