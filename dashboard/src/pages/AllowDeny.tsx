// Placeholder until the page is written.
export function AllowDeny() {
  return (
    <section className="panel">
      <h2 className="panel-title">Allow &amp; deny</h2>
    </section>
  );
}
