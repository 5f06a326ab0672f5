// Placeholder until the page is written.
export function ThreatIntel() {
  return (
    <section className="panel">
      <h2 className="panel-title">Threat Intel</h2>
    </section>
  );
}
