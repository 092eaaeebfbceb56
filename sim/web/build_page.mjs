// Bundles the browser board's page (page/) with its npm packages and writes
// it as a C++ source that compiles it into tdr71x-sim:
//   node build_page.mjs --modules NODE_MODULES --page PAGE_DIR --out OUT_DIR --cpp page_assets.cpp
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';

const { values: args } = parseArgs({
    options: { modules: { type: 'string' }, page: { type: 'string' }, out: { type: 'string' }, cpp: { type: 'string' } },
});
for (const name of ['modules', 'page', 'out', 'cpp']) {
    if (!args[name]) {
        console.error(`build_page.mjs: --${name} is missing`);
        process.exit(2);
    }
}

const require = createRequire(path.resolve(args.modules, 'package.json'));
const esbuild = require('esbuild');

fs.mkdirSync(args.out, { recursive: true });
await esbuild.build({
    entryPoints: { app: path.join(args.page, 'main.js'), style: path.join(args.page, 'style.css') },
    bundle: true,
    minify: true,
    format: 'iife',
    target: ['es2020'],
    nodePaths: [args.modules],
    outdir: args.out,
    legalComments: 'none',
    logLevel: 'warning',
});

const assets = [
    { path: '/', file: path.join(args.page, 'index.html'), type: 'text/html; charset=utf-8' },
    { path: '/index.html', file: path.join(args.page, 'index.html'), type: 'text/html; charset=utf-8' },
    { path: '/app.js', file: path.join(args.out, 'app.js'), type: 'text/javascript; charset=utf-8' },
    { path: '/style.css', file: path.join(args.out, 'style.css'), type: 'text/css; charset=utf-8' },
    { path: '/favicon.svg', file: path.join(args.page, 'favicon.svg'), type: 'image/svg+xml' },
];

let cpp = '// Made by sim/web/build_page.mjs from sim/web/page/; do not edit.\n#include "page_assets.h"\n\nnamespace tdr71x::web {\n\nnamespace {\n\n';
assets.forEach((asset, i) => {
    const bytes = fs.readFileSync(asset.file);
    const rows = [];
    for (let at = 0; at < bytes.length; at += 24) rows.push(Array.from(bytes.subarray(at, at + 24), (b) => `0x${b.toString(16).padStart(2, '0')}`).join(','));
    cpp += `// ${asset.path}\nconstexpr unsigned char kAsset${i}[] = {\n${rows.join(',\n')}};\n\n`;
});
cpp += '}  // namespace\n\nstd::span<const PageAsset> pageAssets() {\n    static const PageAsset assets[] = {\n';
assets.forEach((asset, i) => {
    cpp += `        {"${asset.path}", "${asset.type}", {reinterpret_cast<const char*>(kAsset${i}), sizeof kAsset${i}}},\n`;
});
cpp += '    };\n    return assets;\n}\n\n}  // namespace tdr71x::web\n';

fs.writeFileSync(args.cpp, cpp);
