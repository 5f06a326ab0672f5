// Placeholder until the page is written.
export function Categories() {
  return (
    <section className="panel">
      <h2 className="panel-title">Categories</h2>
    </section>
  );
}
