#!/usr/bin/env node
// Volumes of booleans computed by Manifold, the reference the boolean tests compare against.
// Usage: node manifold-volumes.js CASES
// CASES holds one case a line: "id op na nb [exact]", then na vertex lines "x y z", then triangle
// lines "i j k" for operand a until a line "-", then the same for operand b (nb vertices) and "-".
// Manifold reads float32 positions; with "exact" the solids are moved to the double positions
// before the boolean and then given the finest tolerance Manifold allows (the float32 mesh's own,
// about 1.2e-7 of the box, would merge walls and gaps finer than that). Without it, surfaces that
// coincide up to rounding (a mirror image, a copy turned onto itself) meet as float32 makes them,
// exactly coincident; in doubles Manifold cuts them into slivers whose volume is far above the
// rounding.
// op is 0 union, 1 difference (a minus b), 2 intersection. Prints "id volume components euler"
// per case (the result's connected shells and its Euler characteristic V - E + F), or
// "id error TEXT" when Manifold refuses an operand (not a closed manifold). With "exact" the line
// goes on with "va vb a-b a∩b b-a": the operands' volumes and those of the three booleans, so a
// caller can leave out a case where Manifold itself is not consistent (A - B + A∩B != A).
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
    const [id, op, na, nb, exactly] = lines[at++].split(' ');
    const ma = readMesh(Number(na));
    const mb = readMesh(Number(nb));
    try {
      const mk = (m) => {
        // The solid is made from the float32 positions and then, when asked, every vertex is moved
        // to its double position (an operand's vertices are far apart, so their float32 positions
        // tell them apart).
        const mesh = new Mesh({ numProp: 3, vertProperties: new Float32Array(m.v), triVerts: new Uint32Array(m.t) });
        mesh.merge();
        const rough = new Manifold(mesh);
        if (exactly !== 'exact') return rough;
        const exact = new Map();
        for (let i = 0; i < m.v.length; i += 3) {
          const key = `${Math.fround(m.v[i])} ${Math.fround(m.v[i + 1])} ${Math.fround(m.v[i + 2])}`;
          if (exact.has(key)) throw new Error(`two vertices round to ${key}`);
          exact.set(key, i);
        }
        const solid = rough.warpBatch((verts, count) => {
          for (let k = 0; k < 3 * count; k += 3) {
            const at = exact.get(`${verts[k]} ${verts[k + 1]} ${verts[k + 2]}`);
            if (at === undefined) throw new Error('a vertex moved');
            verts[k] = m.v[at];
            verts[k + 1] = m.v[at + 1];
            verts[k + 2] = m.v[at + 2];
          }
        });
        rough.delete();
        const fine = solid.setTolerance(0);
        solid.delete();
        return fine;
      };
      const a = mk(ma), b = mk(mb);
      const r = op === '0' ? a.add(b) : op === '1' ? a.subtract(b) : a.intersect(b);
      const shells = r.decompose();
      const euler = r.numVert() - r.numEdge() + r.numTri();
      let line = `${id} ${r.volume()} ${shells.length} ${euler}`;
      if (exactly === 'exact') {
        const parts = [a.subtract(b), a.intersect(b), b.subtract(a)];
        line += ` ${a.volume()} ${b.volume()} ${parts.map((p) => p.volume()).join(' ')}`;
        for (const p of parts) p.delete();
      }
      out.push(line);
      for (const s of shells) s.delete();
      a.delete(); b.delete(); r.delete();
    } catch (e) {
      out.push(`${id} error ${String(e).replace(/\s+/g, ' ')}`);
    }
  }
  // Exit only once the text is written: a pipe takes it in pieces, and an exit before the last
  // one would cut the answer short.
  await new Promise((done) => process.stdout.write(out.join('\n') + '\n', done));
  return 0;
}

main(process.argv[2]).then((s) => process.exit(s), (e) => { console.error(String(e)); process.exit(2); });
