#!/usr/bin/env node
// Volumes of booleans computed by Manifold, the reference the boolean tests compare against.
// Usage: node manifold-volumes.js CASES
// CASES holds one case a line: "id op na nb", then na vertex lines "x y z", then triangle lines
// "i j k" for operand a until a line "-", then the same for operand b (nb vertices) and "-".
// op is 0 union, 1 difference (a minus b), 2 intersection. Prints "id volume" per case, or
// "id error TEXT" when Manifold refuses an operand (not a closed manifold).
'use strict';
const fs = require('fs');

async function main(file) {
  const { default: Module } = await import('manifold-3d/manifold.js');
  const wasm = await Module();
  wasm.setup();
  const { Manifold, Mesh } = wasm;
  const lines = fs.readFileSync(file, 'utf8').split('\n');
  let at = 0;
  const readMesh = (nv) => {
    const v = [];
    for (let i = 0; i < nv; ++i) v.push(...lines[at++].split(' ').map(Number));
    const t = [];
    while (lines[at] !== '-') t.push(...lines[at++].split(' ').map(Number));
    ++at;
    return { v, t };
  };
  const out = [];
  while (at < lines.length && lines[at].trim() !== '') {
    const [id, op, na, nb] = lines[at++].split(' ');
    const ma = readMesh(Number(na));
    const mb = readMesh(Number(nb));
    try {
      const mk = (m) => {
        // Double-precision positions: the volumes are compared to 1e-6.
        const mesh = new Mesh({ numProp: 3, vertProperties: new Float64Array(m.v), triVerts: new Uint32Array(m.t) });
        mesh.merge();
        return new Manifold(mesh);
      };
      const a = mk(ma), b = mk(mb);
      const r = op === '0' ? a.add(b) : op === '1' ? a.subtract(b) : a.intersect(b);
      out.push(`${id} ${r.volume()}`);
      a.delete(); b.delete(); r.delete();
    } catch (e) {
      out.push(`${id} error ${String(e).replace(/\s+/g, ' ')}`);
    }
  }
  process.stdout.write(out.join('\n') + '\n');
  return 0;
}

main(process.argv[2]).then((s) => process.exit(s), (e) => { console.error(String(e)); process.exit(2); });
