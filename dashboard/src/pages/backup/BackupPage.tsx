import '../pages.css';
import { useState, type ChangeEvent } from 'react';
import { Download, Upload } from 'lucide-react';
import { api } from '../../api/api';
import { ErrorLine } from '../../components/ErrorLine';
import { PanelHead } from '../../components/PanelHead';
import { errorText, useMarkStale } from '../../api/hooks';
import { exportParts, isJson, skipped, summaryLines, type ImportResult } from './importWording';

interface Chosen {
  text: string;
  name: string;
}

// Saves bytes under a file name through a temporary download link.
function saveFile(bytes: ArrayBuffer, name: string) {
  const url = URL.createObjectURL(new Blob([bytes], { type: 'application/json' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

export function ResultSummary({ result, done }: { result: ImportResult; done: boolean }) {
  const skip = skipped(result);
  return (
    <div className="import-summary">
      <ul>
        {summaryLines(result, done).map((line) => (
          <li key={line}>{line}</li>
        ))}
      </ul>
      {skip && (
        <details open className="import-skipped">
          <summary>{skip.heading}</summary>
          <ul>
            {skip.items.map((item, i) => (
              <li key={i}>{item}</li>
            ))}
          </ul>
        </details>
      )}
    </div>
  );
}

// The admin tab "Backup & restore".
export function BackupPage() {
  const markStale = useMarkStale();
  const [lists, setLists] = useState(true);
  const [rules, setRules] = useState(true);
  const [chosen, setChosen] = useState<Chosen | null>(null);
  const [preview, setPreview] = useState<ImportResult | null>(null);
  const [applied, setApplied] = useState<ImportResult | null>(null);
  const [error, setError] = useState('');
  const [applying, setApplying] = useState(false);

  const doExport = async () => {
    setError('');
    try {
      const file = await api.exportFile(exportParts(lists, rules));
      saveFile(file.bytes, file.fileName);
    } catch (e) {
      setError(errorText(e, 'Export failed'));
    }
  };

  const choose = async (e: ChangeEvent<HTMLInputElement>) => {
    const file = e.target.files?.[0];
    e.target.value = '';
    setPreview(null);
    setApplied(null);
    setError('');
    setChosen(null);
    if (!file) return;
    const text = await file.text();
    if (!isJson(text)) {
      setError('That file is not valid JSON.');
      return;
    }
    setChosen({ text, name: file.name });
    try {
      setPreview((await api.importDoc(text, true)) as ImportResult);
    } catch (err) {
      setError(errorText(err, 'Preview failed'));
    }
  };

  const apply = async () => {
    if (!chosen) return;
    setApplying(true);
    setError('');
    try {
      const result = (await api.importDoc(chosen.text, false)) as ImportResult;
      markStale('lists', 'rules', 'clients', 'categories');
      setPreview(null);
      setApplied(result);
    } catch (err) {
      setError(errorText(err, 'Import failed'));
    } finally {
      setApplying(false);
    }
  };

  const cancel = () => {
    setPreview(null);
    setChosen(null);
  };

  return (
    <section className="panel backup-page">
      <PanelHead title="Backup and restore" subtitle="Export and import rules" />
      <p className="hint">
        The export holds block list sources, rules and the clients that client-limited rules refer to. It never holds
        tokens or the query log, and the domains inside lists are downloaded again by whichever server imports it.
      </p>
      <div className="backup-cards">
        <div className="backup-card">
          <button type="button" className="backup-card-main" onClick={() => void doExport()}>
            <Download size={22} aria-hidden />
            <span className="backup-card-title">Export Backup</span>
            <span className="backup-card-sub">Click to download configuration</span>
          </button>
          <div className="backup-card-options">
            <label>
              <input type="checkbox" checked={lists} onChange={(e) => setLists(e.target.checked)} /> Block lists
            </label>
            <label>
              <input type="checkbox" checked={rules} onChange={(e) => setRules(e.target.checked)} /> Rules
            </label>
          </div>
        </div>
        <label className="backup-card backup-card-main backup-card-file">
          <input
            className="sr-only"
            type="file"
            accept=".json,application/json"
            aria-label="Export file to import"
            onChange={(e) => void choose(e)}
          />
          <Upload size={22} aria-hidden />
          <span className="backup-card-title">Import Backup</span>
          <span className="backup-card-sub">Click to choose a JSON file to upload</span>
        </label>
      </div>
      <p className="hint">
        Importing merges: nothing is removed or disabled. Lists and rules you already have stay as they are; existing
        rules are only widened.
      </p>
      <ErrorLine text={error} />
      {preview && chosen && (
        <div className="import-preview">
          <p>
            Preview of <strong>{chosen.name}</strong> (nothing has been changed yet)
          </p>
          <ResultSummary result={preview} done={false} />
          <div className="button-row">
            <button type="button" className="btn-primary" disabled={applying} onClick={() => void apply()}>
              Apply import
            </button>
            <button type="button" className="btn-secondary" onClick={cancel}>
              Cancel
            </button>
          </div>
        </div>
      )}
      {applied && (
        <div className="import-done">
          <p>
            <strong>Import done.</strong> New block lists download in the background.
          </p>
          <ResultSummary result={applied} done />
        </div>
      )}
    </section>
  );
}
