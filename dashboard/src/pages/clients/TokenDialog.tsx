import { Copy } from 'lucide-react';
import { Modal } from '../../components/Modal';
import { copyText } from '../../components/ui';
import { useNotify } from '../../shell/notices';

interface Props {
  name: string;
  token: string;
  onClose: () => void;
}

// Shows a freshly issued token once; closing it any way discards the token.
export function TokenDialog({ name, token, onClose }: Props) {
  const notify = useNotify();
  const copyAndClose = async () => {
    try {
      await copyText(token);
      notify.success('Token copied to clipboard');
    } catch (e) {
      notify.error(e instanceof Error ? e.message : 'Could not copy the token');
    }
    onClose();
  };
  return (
    <Modal
      title={`New Token for ${name}`}
      onClose={onClose}
      footer={
        <button type="button" className="btn-primary" onClick={() => void copyAndClose()}>
          <Copy size={15} aria-hidden /> Copy &amp; Close
        </button>
      }
    >
      <p>This token is displayed only once. Copy it now and provide it to the client device:</p>
      <input
        className="text-input token-field"
        type="text"
        readOnly
        aria-label="New token"
        value={token}
        data-autofocus
        onClick={(e) => e.currentTarget.select()}
      />
    </Modal>
  );
}
