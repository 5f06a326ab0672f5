// Placeholder until the page is written.
export function Backup() {
  return (
    <section className="panel">
      <h2 className="panel-title">Backup &amp; restore</h2>
    </section>
  );
}
