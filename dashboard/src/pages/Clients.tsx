// Placeholder until the page is written.
export function Clients() {
  return (
    <section className="panel">
      <h2 className="panel-title">Clients</h2>
    </section>
  );
}
