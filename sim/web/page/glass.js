// The S401M16KR glass as an SVG: four seven-segment digits, each with its
// decimal point, every segment a shape of its own that is lit or dimmed as
// the device model's glass state says.

const SVG = 'http://www.w3.org/2000/svg';

// Segment bits of one position, as the model numbers them.
export const SEGMENT_BITS = { a: 0x01, b: 0x02, c: 0x04, d: 0x08, e: 0x10, f: 0x20, g: 0x40, dp: 0x80 };

const W = 64; // digit width
const H = 124; // digit height
const T = 14; // segment thickness
const GAP = 2.5; // between neighbouring segments
const PITCH = 118; // from one digit to the next
const LEFT = 46;
const TOP = 32;
const SLANT = -7; // degrees, as the glass's digits lean

function bar(cx, cy, length, vertical) {
    const h = length / 2;
    const t = T / 2;
    const pts = vertical
        ? [[cx, cy - h], [cx + t, cy - h + t], [cx + t, cy + h - t], [cx, cy + h], [cx - t, cy + h - t], [cx - t, cy - h + t]]
        : [[cx - h, cy], [cx - h + t, cy - t], [cx + h - t, cy - t], [cx + h, cy], [cx + h - t, cy + t], [cx - h + t, cy + t]];
    return pts.map(([x, y]) => `${x.toFixed(2)},${y.toFixed(2)}`).join(' ');
}

const SHAPES = {
    a: () => bar(W / 2, 0, W - 2 * GAP, false),
    b: () => bar(W, H / 4, H / 2 - 2 * GAP, true),
    c: () => bar(W, (3 * H) / 4, H / 2 - 2 * GAP, true),
    d: () => bar(W / 2, H, W - 2 * GAP, false),
    e: () => bar(0, (3 * H) / 4, H / 2 - 2 * GAP, true),
    f: () => bar(0, H / 4, H / 2 - 2 * GAP, true),
    g: () => bar(W / 2, H / 2, W - 2 * GAP, false),
};

export class Glass {
    constructor(svg) {
        this.svg = svg;
        this.segments = []; // [position][name] -> element
        const defs = document.createElementNS(SVG, 'defs');
        defs.innerHTML =
            '<linearGradient id="glass-face" x1="0" y1="0" x2="0" y2="1">' +
            '<stop offset="0" stop-color="#d3dccb"/><stop offset="1" stop-color="#aebba5"/></linearGradient>';
        svg.appendChild(defs);
        const face = document.createElementNS(SVG, 'rect');
        Object.entries({ x: 6, y: 6, width: 508, height: 178, rx: 10, class: 'glass-face' }).forEach(([k, v]) => face.setAttribute(k, v));
        svg.appendChild(face);
        for (let pos = 0; pos < 4; ++pos) {
            const group = document.createElementNS(SVG, 'g');
            group.setAttribute('transform', `translate(${LEFT + pos * PITCH} ${TOP}) translate(0 ${H}) skewX(${SLANT}) translate(0 ${-H})`);
            group.dataset.position = String(pos);
            const byName = {};
            for (const [name, shape] of Object.entries(SHAPES)) {
                const el = document.createElementNS(SVG, 'polygon');
                el.setAttribute('points', shape());
                byName[name] = this.addSegment(group, el, pos, name);
            }
            const dot = document.createElementNS(SVG, 'circle');
            Object.entries({ cx: W + 15, cy: H - 1, r: 7.5 }).forEach(([k, v]) => dot.setAttribute(k, v));
            byName.dp = this.addSegment(group, dot, pos, 'dp');
            svg.appendChild(group);
            this.segments.push(byName);
        }
    }

    addSegment(group, el, pos, name) {
        el.classList.add('seg');
        el.dataset.pos = String(pos);
        el.dataset.seg = name;
        el.dataset.lit = 'false';
        const title = document.createElementNS(SVG, 'title');
        title.textContent = `position ${pos + 1}, ${name === 'dp' ? 'decimal point' : `segment ${name}`}`;
        el.appendChild(title);
        group.appendChild(el);
        return el;
    }

    // The model's wiring: which front-plane and back-plane pins light each segment.
    setWiring(rows) {
        for (const row of rows || []) {
            const el = this.segments[row.position]?.[row.segment];
            if (!el) continue;
            const what = row.segment === 'dp' ? 'decimal point' : `segment ${row.segment}`;
            el.querySelector('title').textContent =
                `position ${row.position + 1}, ${what}: LCD pin ${row.front_pin} (front plane) × pin ${row.com_pin} (COM${row.com})`;
        }
    }

    // `digits`: the lit segment bits of each position, left to right.
    show(digits) {
        this.segments.forEach((byName, pos) => {
            const bits = digits[pos] || 0;
            for (const [name, el] of Object.entries(byName)) {
                const lit = (bits & SEGMENT_BITS[name]) !== 0;
                el.classList.toggle('lit', lit);
                el.dataset.lit = String(lit);
            }
        });
    }
}
