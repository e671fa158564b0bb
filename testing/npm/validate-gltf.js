#!/usr/bin/env node
// Validates GLB/glTF files with the Khronos validator.
// Usage: node validate-gltf.js FILE...
// Prints one line per file ("FILE: errors=N warnings=N" and then every error message) and exits
// 0 when no file has an error, 1 when one has, 2 on a usage or read failure.
'use strict';
const fs = require('fs');
const validator = require('gltf-validator');

async function main(files) {
  if (files.length === 0) {
    console.error('usage: validate-gltf.js FILE...');
    return 2;
  }
  let status = 0;
  for (const file of files) {
    let report;
    try {
      report = await validator.validateBytes(new Uint8Array(fs.readFileSync(file)), { maxIssues: 100 });
    } catch (e) {
      console.log(`${file}: cannot validate: ${e}`);
      return 2;
    }
    const issues = report.issues;
    console.log(`${file}: errors=${issues.numErrors} warnings=${issues.numWarnings}`);
    for (const m of issues.messages) {
      if (m.severity === 0) console.log(`  ${m.code} ${m.pointer || ''} ${m.message}`);
    }
    if (issues.numErrors > 0) status = 1;
  }
  return status;
}

main(process.argv.slice(2)).then((code) => process.exit(code));
