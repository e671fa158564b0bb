#!/usr/bin/env node
// Writes GLB files that exercise what a GLB reader must not misread, with glTF Transform's own
// writer and functions (the code behind its command line): triangle strips and fans, sparse
// accessors, quantized positions, Draco and meshopt compression, a textured material without a
// mesh. Usage: node make-glb-cases.mjs OUTDIR
// Every solid is a closed, outward box or prism whose volume the reading test knows:
//   strip.glb            box 1 x 2 x 3 (volume 6): top and bottom a triangle list, the sides one
//                        indexed TRIANGLE_STRIP around
//   fan.glb              hexagonal prism, radius 1, height 2 (volume 3·sqrt(3)): the sides a
//                        triangle list, top and bottom a TRIANGLE_FAN each, without indices
//   sparse.glb           box 1 x 2 x 3 with a corner at the origin, its POSITION accessor all
//                        sparse (no bufferView; the corner at the origin stays zero)
//   quantized-int16.glb  box 1 x 2 x 3 centred at (5, 0, 0), positions as normalized int16
//   quantized-int8.glb   the same as normalized int8
//   draco.glb            the box, KHR_draco_mesh_compression
//   meshopt.glb          the box, EXT_meshopt_compression
//   textured-no-mesh.glb a material with a base colour texture (a PNG made by sharp), no mesh
//   instanced.glb        four nodes of the box 1 x 2 x 3 with a corner at the origin, merged by
//                        instance() (what `gltf-transform instance` runs) into one node of
//                        EXT_mesh_gpu_instancing: at the origin, moved by (3, 0, 0), turned a
//                        quarter about z and moved by (0, 4, 0), stretched twice along x and
//                        moved by (0, 0, 5); volume 6 + 6 + 6 + 12 = 30, 48 triangles
'use strict';
import fs from 'fs';
import path from 'path';
import { Document, Logger, NodeIO, Primitive } from '@gltf-transform/core';
import { ALL_EXTENSIONS } from '@gltf-transform/extensions';
import { draco, instance, meshopt, quantize } from '@gltf-transform/functions';
import draco3d from 'draco3dgltf';
import { MeshoptEncoder, MeshoptDecoder } from 'meshoptimizer';
import sharp from 'sharp';

// The eight corners of a box from `lo` to `hi`, corner k having bit 0 for x, 1 for y, 2 for z.
function boxCorners(lo, hi) {
  const out = [];
  for (let k = 0; k < 8; ++k) out.push(k & 1 ? hi[0] : lo[0], k & 2 ? hi[1] : lo[1], k & 4 ? hi[2] : lo[2]);
  return new Float32Array(out);
}

// Outward triangles of that box, counter-clockwise seen from outside.
const BOX_TRIANGLES = [
  0, 2, 3, 0, 3, 1, // bottom (z = lo)
  4, 5, 7, 4, 7, 6, // top
  0, 1, 5, 0, 5, 4, // y = lo
  2, 6, 7, 2, 7, 3, // y = hi
  0, 4, 6, 0, 6, 2, // x = lo
  1, 3, 7, 1, 7, 5, // x = hi
];

const quiet = new Logger(Logger.Verbosity.ERROR);

function newDocument() {
  const doc = new Document().setLogger(quiet);
  doc.createBuffer();
  return doc;
}

function addMesh(doc, primitives) {
  const mesh = doc.createMesh();
  for (const p of primitives) mesh.addPrimitive(p);
  doc.createScene().addChild(doc.createNode().setMesh(mesh));
  return doc;
}

function accessor(doc, type, array) {
  return doc.createAccessor().setType(type).setArray(array).setBuffer(doc.getRoot().listBuffers()[0]);
}

function boxDocument(lo, hi) {
  const doc = newDocument();
  const prim = doc.createPrimitive()
    .setAttribute('POSITION', accessor(doc, 'VEC3', boxCorners(lo, hi)))
    .setIndices(accessor(doc, 'SCALAR', new Uint16Array(BOX_TRIANGLES)));
  return addMesh(doc, [prim]);
}

function stripDocument() {
  const doc = newDocument();
  const positions = accessor(doc, 'VEC3', boxCorners([0, 0, 0], [1, 2, 3]));
  const caps = doc.createPrimitive().setAttribute('POSITION', positions)
    .setIndices(accessor(doc, 'SCALAR', new Uint16Array(BOX_TRIANGLES.slice(0, 12))));
  // Around the sides, top and bottom corner in turn: y = lo, x = hi, y = hi, x = lo, and back.
  // A strip's triangle i is (v[i], v[i+1], v[i+2]), its second and third swapped for odd i.
  const sides = doc.createPrimitive().setAttribute('POSITION', positions).setMode(Primitive.Mode.TRIANGLE_STRIP)
    .setIndices(accessor(doc, 'SCALAR', new Uint16Array([4, 0, 5, 1, 7, 3, 6, 2, 4, 0])));
  return addMesh(doc, [caps, sides]);
}

function fanDocument() {
  const doc = newDocument();
  const ring = (z) => {
    const out = [];
    for (let k = 0; k < 6; ++k) out.push([Math.cos(k * Math.PI / 3), Math.sin(k * Math.PI / 3), z]);
    return out;
  };
  const bottom = ring(0), top = ring(2);
  const sides = [];
  for (let k = 0; k < 6; ++k) {
    const a = bottom[k], b = bottom[(k + 1) % 6], c = top[(k + 1) % 6], d = top[k];
    sides.push(...a, ...b, ...c, ...a, ...c, ...d);
  }
  const list = doc.createPrimitive().setAttribute('POSITION', accessor(doc, 'VEC3', new Float32Array(sides)));
  // A fan's triangles are (v[i+1], v[i+2], v[0]): the top counter-clockwise seen from above,
  // the bottom the other way round.
  const topFan = doc.createPrimitive().setMode(Primitive.Mode.TRIANGLE_FAN)
    .setAttribute('POSITION', accessor(doc, 'VEC3', new Float32Array(top.flat())));
  const bottomFan = doc.createPrimitive().setMode(Primitive.Mode.TRIANGLE_FAN)
    .setAttribute('POSITION', accessor(doc, 'VEC3', new Float32Array([...bottom].reverse().flat())));
  return addMesh(doc, [list, topFan, bottomFan]);
}

function sparseDocument() {
  const doc = boxDocument([0, 0, 0], [1, 2, 3]);
  doc.getRoot().listMeshes()[0].listPrimitives()[0].getAttribute('POSITION').setSparse(true);
  return doc;
}

async function instancedDocument() {
  const doc = boxDocument([0, 0, 0], [1, 2, 3]);
  const scene = doc.getRoot().listScenes()[0];
  const mesh = doc.getRoot().listMeshes()[0];
  const quarter = [0, 0, Math.SQRT1_2, Math.SQRT1_2];
  for (const [t, r, s] of [[[3, 0, 0], [0, 0, 0, 1], [1, 1, 1]], [[0, 4, 0], quarter, [1, 1, 1]], [[0, 0, 5], [0, 0, 0, 1], [2, 1, 1]]])
    scene.addChild(doc.createNode().setMesh(mesh).setTranslation(t).setRotation(r).setScale(s));
  return doc.transform(instance({ min: 2 }));
}

async function texturedWithoutMesh() {
  const doc = newDocument();
  const png = await sharp({ create: { width: 4, height: 4, channels: 3, background: { r: 200, g: 40, b: 40 } } })
    .png().toBuffer();
  const texture = doc.createTexture('red').setImage(new Uint8Array(png)).setMimeType('image/png');
  doc.createMaterial('painted').setBaseColorTexture(texture);
  doc.createScene().addChild(doc.createNode('empty'));
  return doc;
}

async function main(outdir) {
  if (!outdir) {
    console.error('usage: make-glb-cases.mjs OUTDIR');
    return 2;
  }
  fs.mkdirSync(outdir, { recursive: true });
  await MeshoptEncoder.ready;
  await MeshoptDecoder.ready;
  const io = new NodeIO().setLogger(quiet).registerExtensions(ALL_EXTENSIONS).registerDependencies({
    'draco3d.encoder': await draco3d.createEncoderModule(),
    'draco3d.decoder': await draco3d.createDecoderModule(),
    'meshopt.encoder': MeshoptEncoder,
    'meshopt.decoder': MeshoptDecoder,
  });
  const box = () => boxDocument([-0.5, -1, -1.5], [0.5, 1, 1.5]);
  const offBox = () => boxDocument([4.5, -1, -1.5], [5.5, 1, 1.5]);
  const cases = {
    'strip.glb': stripDocument(),
    'fan.glb': fanDocument(),
    'sparse.glb': sparseDocument(),
    'quantized-int16.glb': await offBox().transform(quantize({ quantizePosition: 14 })),
    'quantized-int8.glb': await offBox().transform(quantize({ quantizePosition: 8 })),
    'draco.glb': await box().transform(draco()),
    'meshopt.glb': await box().transform(meshopt({ encoder: MeshoptEncoder })),
    'textured-no-mesh.glb': await texturedWithoutMesh(),
    'instanced.glb': await instancedDocument(),
  };
  for (const [name, doc] of Object.entries(cases)) fs.writeFileSync(path.join(outdir, name), await io.writeBinary(doc));
  return 0;
}

main(process.argv[2]).then((code) => process.exit(code), (e) => {
  console.error(e);
  process.exit(1);
});
