import fs from 'fs';
const { default: Module } = await import('manifold-3d/manifold.js');
const wasm = await Module(); wasm.setup();
const { Manifold, Mesh } = wasm;
function readObj(f) {
  const v = [], t = [];
  for (const l of fs.readFileSync(f, 'utf8').split('\n')) {
    const p = l.split(' ');
    if (p[0] === 'v') v.push(+p[1], +p[2], +p[3]);
    if (p[0] === 'f') t.push(+p[1] - 1, +p[2] - 1, +p[3] - 1);
  }
  return { v, t };
}
function mk(m) {
  const mesh = new Mesh({ numProp: 3, vertProperties: new Float32Array(m.v), triVerts: new Uint32Array(m.t) });
  mesh.merge();
  const rough = new Manifold(mesh);
  const exact = new Map();
  for (let i = 0; i < m.v.length; i += 3) exact.set(`${Math.fround(m.v[i])} ${Math.fround(m.v[i + 1])} ${Math.fround(m.v[i + 2])}`, i);
  const solid = rough.warpBatch((verts, count) => {
    for (let k = 0; k < 3 * count; k += 3) {
      const at = exact.get(`${verts[k]} ${verts[k + 1]} ${verts[k + 2]}`);
      verts[k] = m.v[at]; verts[k + 1] = m.v[at + 1]; verts[k + 2] = m.v[at + 2];
    }
  });
  return solid.setTolerance(0);
}
const [fa, fb, op, out] = process.argv.slice(2);
const a = mk(readObj(fa)), b = mk(readObj(fb));
const r = op === '0' ? a.add(b) : op === '1' ? a.subtract(b) : a.intersect(b);
const shells = r.decompose();
console.log('volume', r.volume(), 'shells', shells.length);
shells.forEach((s, i) => {
  const m = s.getMesh();
  let txt = '';
  for (let k = 0; k < m.vertProperties.length; k += m.numProp) txt += `v ${m.vertProperties[k]} ${m.vertProperties[k+1]} ${m.vertProperties[k+2]}\n`;
  for (let k = 0; k < m.triVerts.length; k += 3) txt += `f ${m.triVerts[k]+1} ${m.triVerts[k+1]+1} ${m.triVerts[k+2]+1}\n`;
  fs.writeFileSync(`${out}.${i}.obj`, txt);
  console.log('shell', i, 'volume', s.volume(), 'verts', m.vertProperties.length / m.numProp, 'tris', m.triVerts.length / 3);
});
