// Placeholder until the page is written.
export function MyRules() {
  return (
    <section className="panel">
      <h2 className="panel-title">My rules</h2>
    </section>
  );
}
