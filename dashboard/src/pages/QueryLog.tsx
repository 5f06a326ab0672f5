export function QueryLog() {
  return <section className="panel" />;
}
