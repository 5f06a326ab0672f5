// The traffic chart's data: the daemon leaves out buckets without queries, so
// the chart fills them with zeros over the whole chosen window, and picks
// time-axis steps whose labels never repeat.
import type { Bucket } from '../../api/types';

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

// The daemon's bucket width for a window of that many hours.
export function bucketWidth(hours: number): number {
  return hours <= 24 ? 10 * MINUTE : HOUR;
}

// Every bucket of the window ending now, oldest first: those the daemon gave,
// zeros for the rest. Bucket starts are whole multiples of the width from the
// epoch, as the daemon counts them; one it gave outside the window (a clock
// a little off) still shows.
export function fillBuckets(given: readonly Bucket[], hours: number, now: number): Bucket[] {
  const width = bucketWidth(hours);
  const byStart = new Map(given.map((b) => [b.t, b]));
  let first = Math.floor((now - hours * HOUR) / width) * width;
  let last = Math.floor(now / width) * width;
  for (const b of given) {
    if (b.t % width !== 0) continue;
    first = Math.min(first, b.t);
    last = Math.max(last, b.t);
  }
  const out: Bucket[] = [];
  for (let t = first; t <= last; t += width) out.push(byStart.get(t) ?? { t, total: 0, blocked: 0 });
  return out;
}

// A bucket with traffic between two without (or at an end): drawn as a point
// too, so a lone bucket shows however thin its line.
export function isolatedIndexes(values: readonly number[]): number[] {
  const out: number[] = [];
  values.forEach((v, i) => {
    if (v > 0 && !(values[i - 1]! > 0) && !(values[i + 1]! > 0)) out.push(i);
  });
  return out;
}

// Tick steps of the time axis, in milliseconds: never finer than what the
// labels show (minutes up to a week, days beyond), so no two ticks read alike.
export function timeSteps(hours: number): number[] {
  const minutes = [10, 20, 30].map((m) => m * MINUTE);
  const hoursSteps = [1, 2, 3, 4, 6, 8, 12].map((h) => h * HOUR);
  const days = [1, 2, 3, 5, 7, 14].map((d) => d * DAY);
  if (hours > 168) return days;
  if (hours > 24) return [...hoursSteps, ...days];
  return [...minutes, ...hoursSteps];
}

// Labels with any repeat of the label before it left blank.
export function distinctLabels(labels: readonly string[]): string[] {
  return labels.map((l, i) => (i > 0 && l === labels[i - 1] ? '' : l));
}
