// When a row happened, as rows show it: the time of day for today; before
// today the short month and day too, and the year when it is not this year.
// One locale (the browser's) for the date and the time, in the order it puts
// them. Formatters are made once: a busy log formats a thousand rows a second.
const clock = { hour: 'numeric', minute: 'numeric', second: 'numeric' } as const;
const timeOnly = new Intl.DateTimeFormat(undefined, clock);
const withDay = new Intl.DateTimeFormat(undefined, { month: 'short', day: 'numeric', ...clock });
const withYear = new Intl.DateTimeFormat(undefined, { year: 'numeric', month: 'short', day: 'numeric', ...clock });

export function stampText(at: Date | string | number, now: Date = new Date()): string {
  const d = at instanceof Date ? at : new Date(at);
  if (Number.isNaN(d.getTime())) return String(at);
  if (d.getFullYear() !== now.getFullYear()) return withYear.format(d);
  if (d.getMonth() !== now.getMonth() || d.getDate() !== now.getDate()) return withDay.format(d);
  return timeOnly.format(d);
}
