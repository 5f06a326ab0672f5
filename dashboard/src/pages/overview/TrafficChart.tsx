import { useEffect, useRef, useState } from 'react';
import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';
import type { Bucket } from '../../api/types';
import { formatNumber } from '../../components/ui';
import { oneDecimal, percentOf, timeAxisLabel, valueAxisLabel } from './rules';
import { distinctLabels, isolatedIndexes, timeSteps } from './timeline';

export type Series = 'all' | 'blocked' | 'allowed';

const HEIGHT = 260;

// Room on the right for half of the last time label, centred on its tick.
function rightPadding(hours: number): number {
  return hours <= 24 ? 32 : hours <= 168 ? 48 : 24;
}

// A bucket between two quiet ones draws a point, which a line alone would not show.
const lonePoints: uPlot.Series.Points = {
  show: true,
  size: 7,
  filter: (u, i) => isolatedIndexes((u.data[i] ?? []) as number[]),
};

function cssVar(name: string): string {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim() || '#888';
}

// Redraws when the theme changes: the colours come from the custom properties.
function useThemeVersion(): number {
  const [v, setV] = useState(0);
  useEffect(() => {
    const mo = new MutationObserver(() => setV((n) => n + 1));
    mo.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme', 'data-embed-theme'] });
    return () => mo.disconnect();
  }, []);
  return v;
}

// The colour with another opacity, in a form every canvas parses (the canvas
// normalises any CSS colour it accepts to #rrggbb or rgba()).
function withAlpha(ctx: CanvasRenderingContext2D, colour: string, alpha: number): string {
  ctx.fillStyle = '#888';
  ctx.fillStyle = colour;
  const c = String(ctx.fillStyle);
  const hex = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(c);
  if (hex) return `rgba(${parseInt(hex[1]!, 16)}, ${parseInt(hex[2]!, 16)}, ${parseInt(hex[3]!, 16)}, ${alpha})`;
  const rgba = /^rgba?\(([^,]+),([^,]+),([^,)]+)/.exec(c);
  return rgba ? `rgba(${rgba[1]}, ${rgba[2]}, ${rgba[3]}, ${alpha})` : c;
}

function gradient(u: uPlot, colour: string): CanvasGradient | string {
  const { ctx, bbox } = u;
  if (!bbox.height) return colour;
  const g = ctx.createLinearGradient(0, bbox.top, 0, bbox.top + bbox.height);
  g.addColorStop(0, withAlpha(ctx, colour, 0.35));
  g.addColorStop(1, withAlpha(ctx, colour, 0.02));
  return g;
}

// The tooltip is plain text lines, written with textContent.
function tooltipLines(b: Bucket): [string, string][] {
  const allowed = Math.max(0, b.total - b.blocked);
  return [
    ['', new Date(b.t).toLocaleString()],
    ['Allowed Queries:', formatNumber(allowed)],
    ['Blocked Queries:', formatNumber(b.blocked)],
    ['-', ''],
    ['Total in interval:', formatNumber(b.total)],
    ['Block Ratio:', `${oneDecimal(percentOf(b.blocked, b.total))}%`],
  ];
}

function fillTooltip(el: HTMLDivElement, b: Bucket) {
  el.replaceChildren(
    ...tooltipLines(b).map(([label, value]) => {
      const row = document.createElement('div');
      if (label === '-') {
        row.className = 'chart-tooltip-divider';
        return row;
      }
      row.className = label ? 'chart-tooltip-row' : 'chart-tooltip-time';
      if (label) {
        const l = document.createElement('span');
        l.textContent = label;
        const v = document.createElement('strong');
        v.textContent = value;
        row.append(l, v);
      } else {
        row.textContent = value;
      }
      return row;
    }),
  );
}

export function TrafficChart({ buckets, hours, series }: { buckets: Bucket[]; hours: number; series: Series }) {
  const box = useRef<HTMLDivElement>(null);
  const tip = useRef<HTMLDivElement>(null);
  const plot = useRef<uPlot | null>(null);
  const data = useRef(buckets);
  data.current = buckets;
  const theme = useThemeVersion();

  useEffect(() => {
    const el = box.current;
    // No 2D canvas (a test DOM, a locked-down view): no chart, the page still works.
    if (!el || !document.createElement('canvas').getContext('2d')) return;
    const allow = cssVar('--allow');
    const block = cssVar('--block');
    const line = cssVar('--line');
    const muted = cssVar('--muted');
    const spline = uPlot.paths.spline?.();
    const axis = { stroke: muted, grid: { stroke: line, dash: [4, 4], width: 1 }, ticks: { show: false } };
    const opts: uPlot.Options = {
      width: Math.max(el.clientWidth, 200),
      height: HEIGHT,
      legend: { show: false },
      cursor: { y: false, points: { size: 7 } },
      padding: [12, rightPadding(hours), 0, 0],
      // Bucket times are Unix milliseconds; time ticks fall on whole hours and days.
      ms: 1,
      scales: { x: { time: true }, y: { range: (_u, _min, max) => [0, max > 0 ? max * 1.1 : 1] } },
      series: [
        {},
        {
          label: 'Allowed & Total',
          stroke: allow,
          width: 2,
          fill: (u: uPlot) => gradient(u, allow),
          paths: spline,
          show: series !== 'blocked',
          points: lonePoints,
        },
        {
          label: 'Blocked',
          stroke: block,
          width: 2,
          fill: (u: uPlot) => gradient(u, block),
          paths: spline,
          show: series !== 'allowed',
          points: lonePoints,
        },
      ],
      axes: [
        {
          ...axis,
          grid: { show: false },
          incrs: timeSteps(hours),
          values: (_u, ticks) => distinctLabels(ticks.map((t) => timeAxisLabel(t, hours))),
          space: hours > 24 && hours <= 168 ? 120 : 80,
        },
        { ...axis, values: (_u, ticks) => ticks.map(valueAxisLabel), incrs: valueSteps, size: 44 },
      ],
      hooks: {
        setCursor: [
          (u) => {
            const t = tip.current;
            if (!t) return;
            const i = u.cursor.idx;
            const b = i == null ? undefined : data.current[i];
            if (!b || u.cursor.left == null || u.cursor.left < 0) {
              t.hidden = true;
              return;
            }
            fillTooltip(t, b);
            t.hidden = false;
            const left = Math.min(u.cursor.left + u.bbox.left / devicePixelRatio + 12, u.width - t.offsetWidth - 4);
            t.style.left = `${Math.max(0, left)}px`;
            t.style.top = `${Math.max(0, (u.cursor.top ?? 0) - 10)}px`;
          },
        ],
      },
    };
    const u = new uPlot(opts, toData(data.current), el);
    plot.current = u;
    const ro = new ResizeObserver(() => u.setSize({ width: Math.max(el.clientWidth, 200), height: HEIGHT }));
    ro.observe(el);
    return () => {
      ro.disconnect();
      u.destroy();
      plot.current = null;
    };
  }, [hours, series, theme]);

  useEffect(() => {
    plot.current?.setData(toData(buckets));
  }, [buckets]);

  return (
    <div className="chart-box" role="img" aria-label="Query traffic over time">
      <div ref={box} />
      <div ref={tip} className="chart-tooltip" hidden />
    </div>
  );
}

// Steps of the value axis: whole thousands once values reach 1000, so no two
// ticks read the same "k" label.
const STEPS = [1, 2, 5].flatMap((m) => [1, 10, 100, 1000, 10_000, 100_000, 1_000_000].map((p) => m * p)).sort((a, b) => a - b);
function valueSteps(_u: uPlot, _axis: number, _min: number, max: number): number[] {
  return max >= 1000 ? STEPS.filter((s) => s >= 1000) : STEPS;
}

function toData(b: Bucket[]): uPlot.AlignedData {
  return [b.map((x) => x.t), b.map((x) => x.total), b.map((x) => x.blocked)];
}
