#!/usr/bin/env node
// Manifold's time for the boolean benchmark's operands (sphere minus offset sphere), on one
// thread (the npm package's wasm build runs single-threaded).
// Usage: node manifold-time.js DIR SEGS... ; DIR holds the files bench-engine-boolean
// --write-operands=DIR writes. Prints one JSON line per size: {"segs", "tris", "ms"}, ms being
// the median over the runs of the difference and its evaluation (numTri forces it), the operands
// built beforehand.
'use strict';
const fs = require('fs');
const path = require('path');
const { pathToFileURL } = require('url');

function readOperands(file) {
  const words = fs.readFileSync(file, 'utf8').split(/\s+/).filter((w) => w !== '').map(Number);
  let at = 0;
  const mesh = () => {
    const nv = words[at++], nt = words[at++];
    const v = new Float32Array(words.slice(at, at + 3 * nv));
    at += 3 * nv;
    const t = new Uint32Array(words.slice(at, at + 3 * nt));
    at += 3 * nt;
    return { v, t };
  };
  return [mesh(), mesh()];
}

async function main(dir, sizes) {
  const root = path.resolve(__dirname, '..', '..');
  const modulePath = path.join(root, 'testing', 'npm', 'node_modules', 'manifold-3d', 'manifold.js');
  const { default: Module } = await import(pathToFileURL(modulePath).href);
  const wasm = await Module();
  wasm.setup();
  const { Manifold, Mesh } = wasm;
  for (const segs of sizes) {
    const [ma, mb] = readOperands(path.join(dir, `sphere-${segs}.txt`));
    const make = (m) => new Manifold(new Mesh({ numProp: 3, vertProperties: m.v, triVerts: m.t }));
    const a = make(ma), b = make(mb);
    const runs = [];
    // About half a second of runs, at least five.
    for (let spent = 0; runs.length < 5 || spent < 500; ) {
      const t0 = process.hrtime.bigint();
      const r = a.subtract(b);
      r.numTri();
      const ms = Number(process.hrtime.bigint() - t0) / 1e6;
      r.delete();
      runs.push(ms);
      spent += ms;
    }
    runs.sort((x, y) => x - y);
    process.stdout.write(JSON.stringify({ segs, tris: ma.t.length / 3, ms: runs[Math.floor(runs.length / 2)] }) + '\n');
    a.delete();
    b.delete();
  }
  return 0;
}

main(process.argv[2], process.argv.slice(3).map(Number)).then(
  (s) => process.exit(s),
  (e) => {
    console.error(String(e));
    process.exit(2);
  });
