// Placeholder until the page is written.
export function Blocklists() {
  return (
    <section className="panel">
      <h2 className="panel-title">Blocklists</h2>
    </section>
  );
}
