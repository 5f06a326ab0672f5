// Placeholder until the page is written.
export function UpstreamDNS() {
  return (
    <section className="panel">
      <h2 className="panel-title">Upstream DNS</h2>
    </section>
  );
}
