// The supply current against virtual time, scrolling: a step line on a
// logarithmic axis, the area under it in the colour of the power mode, a
// spike where changes too close to tell apart peaked, and a dashed line at
// each wake-up with the charge of the cycle it ended.
import { si } from './format.js';

export const MODE_COLOURS = {
    RUN: '#4ade80',
    WAIT: '#facc15',
    VLPR: '#38bdf8',
    VLPW: '#22d3ee',
    STOP: '#fb923c',
    VLPS: '#f472b6',
    LLS: '#c084fc',
    VLLS3: '#818cf8',
};

// "1 µA", "10 µA", "100 µA", "1 mA": the label of the decade 10^d amperes.
function decade(d) {
    const prefixes = { '-12': 'p', '-9': 'n', '-6': 'µ', '-3': 'm', 0: '' };
    const base = Math.floor(d / 3) * 3;
    return `${10 ** (d - base)} ${prefixes[base] ?? `e${base} `}A`;
}

const MARGIN = { left: 62, right: 14, top: 16, bottom: 24 };
const MAX_POINTS = 200000;
const KEPT_SECONDS = 120; // the widest window, and some: older points and cycles go
const MAX_CYCLES = 200;
const LABEL_ROWS = 3; // wake-up labels too close for one row go to the next
const LABEL_GAP = 10;

export class Trace {
    constructor(canvas) {
        this.canvas = canvas;
        this.points = []; // {t, a, m, peak}
        this.cycles = []; // {n, start, end, charge}
        this.modes = Object.keys(MODE_COLOURS);
        this.window = 15;
        this.labels = [];
        this.view = null; // where the last frame put time: {x0, x1, from, now}
        this.selected = null; // {from, to}: the stretch clicked
    }

    // The stretch of the trace under x (CSS pixels from the canvas's left):
    // from its point to the next (or to now), or null off the plot.
    stretchAt(x) {
        const v = this.view;
        if (!v || x < v.x0 || x > v.x1 || this.points.length === 0) return null;
        const t = v.from + ((x - v.x0) / (v.x1 - v.x0)) * (v.now - v.from);
        if (t < this.points[0].t) return null;
        const i = this.indexAt(t);
        const to = i + 1 < this.points.length ? this.points[i + 1].t : v.now;
        return to > this.points[i].t ? { from: this.points[i].t, to } : null;
    }

    reset(modes) {
        this.points = [];
        this.cycles = [];
        if (modes) this.modes = modes;
    }

    add(points) {
        for (const [t, a, m, peak] of points) this.points.push({ t, a, m: this.modes[m] || 'RUN', peak: peak ?? a });
        if (this.points.length === 0) return;
        // The point in force at the oldest time kept stays: it draws the start of the window.
        const first = this.indexAt(this.points[this.points.length - 1].t - KEPT_SECONDS);
        const drop = Math.max(first, this.points.length - MAX_POINTS);
        if (drop > 0) this.points.splice(0, drop);
    }

    addCycles(rows) {
        this.cycles.push(...rows);
        const newest = this.cycles.length ? this.cycles[this.cycles.length - 1].end : 0;
        let drop = Math.max(0, this.cycles.length - MAX_CYCLES);
        while (drop < this.cycles.length && this.cycles[drop].end < newest - KEPT_SECONDS) ++drop;
        if (drop > 0) this.cycles.splice(0, drop);
    }

    // The first point at or before `t` (binary search).
    indexAt(t) {
        let lo = 0;
        let hi = this.points.length - 1;
        if (hi < 0 || this.points[0].t > t) return 0;
        while (lo < hi) {
            const mid = (lo + hi + 1) >> 1;
            if (this.points[mid].t <= t) lo = mid;
            else hi = mid - 1;
        }
        return lo;
    }

    draw(now) {
        const canvas = this.canvas;
        const ratio = window.devicePixelRatio || 1;
        const cssWidth = canvas.clientWidth;
        const cssHeight = canvas.clientHeight;
        if (canvas.width !== Math.round(cssWidth * ratio) || canvas.height !== Math.round(cssHeight * ratio)) {
            canvas.width = Math.round(cssWidth * ratio);
            canvas.height = Math.round(cssHeight * ratio);
        }
        const ctx = canvas.getContext('2d');
        ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
        ctx.clearRect(0, 0, cssWidth, cssHeight);

        const x0 = MARGIN.left;
        const x1 = cssWidth - MARGIN.right;
        const y0 = MARGIN.top;
        const y1 = cssHeight - MARGIN.bottom;
        const from = now - this.window;
        const first = this.indexAt(from);
        const visible = this.points.slice(first);

        // Decades from 1 µA to 100 mA, widened to what is in view.
        let lo = -6;
        let hi = -1.7;
        for (const p of visible) {
            if (p.a > 0) lo = Math.min(lo, Math.floor(Math.log10(p.a)));
            if (p.peak > 0) hi = Math.max(hi, Math.ceil(Math.log10(p.peak)));
        }
        const yOf = (a) => {
            const l = a > 0 ? Math.log10(a) : lo;
            return y1 - ((Math.min(Math.max(l, lo), hi) - lo) / (hi - lo)) * (y1 - y0);
        };
        const xOf = (t) => x0 + ((t - from) / this.window) * (x1 - x0);
        this.view = { x0, x1, from, now };

        // Grid: decades and time.
        ctx.font = '11px ui-monospace, SFMono-Regular, Menlo, Consolas, monospace';
        ctx.textBaseline = 'middle';
        ctx.textAlign = 'right';
        for (let d = Math.ceil(lo); d <= Math.floor(hi); ++d) {
            const y = yOf(10 ** d);
            ctx.strokeStyle = 'rgba(148, 163, 184, 0.16)';
            ctx.beginPath();
            ctx.moveTo(x0, y);
            ctx.lineTo(x1, y);
            ctx.stroke();
            ctx.fillStyle = '#8b98a9';
            ctx.fillText(decade(d), x0 - 8, y);
        }
        // As many time labels as fit side by side: a long time or a narrow window gets fewer.
        const labelWidth = ctx.measureText(`${Number(Math.max(now, 0).toFixed(1))} s`).width + 16;
        const most = Math.max(1, Math.min(8, Math.floor((x1 - x0) / labelWidth)));
        const step = [0.5, 1, 2, 5, 10, 20, 30, 60].find((s) => this.window / s <= most) || 120;
        ctx.textAlign = 'center';
        ctx.textBaseline = 'top';
        for (let t = Math.ceil(from / step) * step; t <= now; t += step) {
            const x = xOf(t);
            ctx.strokeStyle = 'rgba(148, 163, 184, 0.10)';
            ctx.beginPath();
            ctx.moveTo(x, y0);
            ctx.lineTo(x, y1);
            ctx.stroke();
            if (t >= 0) {
                ctx.fillStyle = '#8b98a9';
                // Within the canvas, also the label of a time at its edge.
                const label = `${Number(t.toFixed(1))} s`;
                const half = ctx.measureText(label).width / 2;
                ctx.fillText(label, Math.min(Math.max(x, half + 2), cssWidth - half - 2), y1 + 6);
            }
        }

        // The current: each stretch from a point to the next (the last to now).
        ctx.save();
        ctx.beginPath();
        ctx.rect(x0, y0 - 2, x1 - x0, y1 - y0 + 4);
        ctx.clip();
        for (let i = 0; i < visible.length; ++i) {
            const p = visible[i];
            const end = i + 1 < visible.length ? visible[i + 1].t : now;
            if (end < from) continue;
            const xa = xOf(Math.max(p.t, from));
            const xb = xOf(Math.min(end, now));
            const y = yOf(p.a);
            const colour = MODE_COLOURS[p.m] || '#e2e8f0';
            ctx.fillStyle = colour + '2e';
            ctx.fillRect(xa, y, Math.max(xb - xa, 0.5), y1 - y);
            ctx.strokeStyle = colour;
            ctx.lineWidth = 1.6;
            ctx.beginPath();
            if (i > 0 && p.t >= from) {
                ctx.moveTo(xa, yOf(visible[i - 1].a));
                ctx.lineTo(xa, y);
            } else {
                ctx.moveTo(xa, y);
            }
            ctx.lineTo(xb, y);
            ctx.stroke();
            if (p.peak > p.a && p.t >= from) {
                ctx.beginPath();
                ctx.moveTo(xa, y);
                ctx.lineTo(xa, yOf(p.peak));
                ctx.stroke();
            }
        }
        ctx.restore();

        // Wake-ups, with the charge of the cycle each one ends: a label that
        // would overlap one already drawn goes a row lower, and after the last
        // row it is left out (its line stays, and the table has the figure).
        ctx.textAlign = 'left';
        ctx.textBaseline = 'top';
        const rows = Array.from({ length: LABEL_ROWS }, () => []);  // the labels' spans in each row
        this.labels = [];  // what was drawn where, for a look from outside
        for (const c of this.cycles) {
            if (c.end < from || c.end > now) continue;
            const x = xOf(c.end);
            ctx.strokeStyle = 'rgba(226, 232, 240, 0.55)';
            ctx.setLineDash([4, 4]);
            ctx.beginPath();
            ctx.moveTo(x, y0);
            ctx.lineTo(x, y1);
            ctx.stroke();
            ctx.setLineDash([]);
            let label = `wake-up: cycle ${c.n} drew ${si(c.charge, 'C')}`;
            if (ctx.measureText(label).width + 12 > x1 - x0) label = `cycle ${c.n}: ${si(c.charge, 'C')}`;
            const width = ctx.measureText(label).width;
            const left = x + 6 + width > x1 ? Math.max(x0 + 2, x - 6 - width) : x + 6;
            const row = rows.findIndex((spans) => spans.every(([a, b]) => left + width + LABEL_GAP <= a || left >= b + LABEL_GAP));
            if (row < 0) continue;
            rows[row].push([left, left + width]);
            ctx.fillStyle = '#e2e8f0';
            ctx.fillText(label, left, y0 + 2 + row * 14);
            this.labels.push({ text: label, left, right: left + width, top: y0 + 2 + row * 14, bottom: y0 + 14 + row * 14 });
        }

        // The stretch clicked, whose functions the panel below names.
        if (this.selected && this.selected.to > from && this.selected.from < now) {
            const xa = xOf(Math.max(this.selected.from, from));
            const xb = xOf(Math.min(this.selected.to, now));
            ctx.fillStyle = 'rgba(226, 232, 240, 0.14)';
            ctx.fillRect(xa, y0, Math.max(xb - xa, 2), y1 - y0);
            ctx.strokeStyle = 'rgba(226, 232, 240, 0.8)';
            ctx.strokeRect(xa, y0, Math.max(xb - xa, 2), y1 - y0);
        }

        ctx.strokeStyle = 'rgba(148, 163, 184, 0.35)';
        ctx.strokeRect(x0, y0, x1 - x0, y1 - y0);
    }
}
