export function Overview() {
  return <section className="panel" />;
}
