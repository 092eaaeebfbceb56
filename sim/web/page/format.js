// Figures as the board's other front ends write them: four significant
// digits and an SI prefix.

const PREFIXES = [
    [1, ''],
    [1e-3, 'm'],
    [1e-6, 'µ'],
    [1e-9, 'n'],
    [1e-12, 'p'],
];

export function si(value, unit) {
    if (value === null || value === undefined || !Number.isFinite(value)) return '—';
    if (value === 0) return `0 ${unit}`;
    const abs = Math.abs(value);
    for (const [scale, prefix] of PREFIXES) {
        if (abs >= scale * 0.99995 || scale === 1e-12) {
            const v = value / scale;
            const digits = Math.abs(v) >= 100 ? 1 : Math.abs(v) >= 10 ? 2 : 3;
            return `${v.toFixed(digits)} ${prefix}${unit}`;
        }
    }
    return `${value} ${unit}`;
}

export function seconds(s) {
    if (s === null || s === undefined || !Number.isFinite(s)) return '—';
    return `${s.toFixed(3)} s`;
}

export function duration(s) {
    if (s < 1) return `${(s * 1000).toFixed(1)} ms`;
    if (s < 120) return `${s.toFixed(2)} s`;
    const m = Math.floor(s / 60);
    return `${m} min ${(s - 60 * m).toFixed(0)} s`;
}
