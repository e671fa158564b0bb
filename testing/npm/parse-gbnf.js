#!/usr/bin/env node
// GBNF grammars through llama.cpp's own grammar code (node-llama-cpp's prebuilt binary, pinned in
// this folder; no model is loaded).
// Usage: node parse-gbnf.js GRAMMAR...
//          Prints "GRAMMAR: ok" or "GRAMMAR: refused: MESSAGE" per file, MESSAGE being the first
//          line of what llama.cpp said; exits 0 when every grammar parses, 1 when one is refused,
//          2 on a usage or read failure. llama.cpp writes its reasons straight to the standard
//          error of the process, so each grammar is parsed in a child process of its own
//          (--one GRAMMAR) whose error output is read.
//        node parse-gbnf.js --match GRAMMAR TEXT...
//          Prints "TEXT: ok" when the whole text is a sentence of the grammar (llama.cpp's
//          matcher takes it character by character and ends with the root rule complete),
//          "TEXT: rejected" otherwise; exits 0 when every text is a sentence, 1 when one is not,
//          2 when the grammar does not parse or a file cannot be read.
'use strict';
const fs = require('fs');
const { spawnSync } = require('child_process');

// In the child: exit 0 when the grammar parses, 1 when it is refused, 2 when it cannot be read.
async function parseOne(file) {
  let text;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch (e) {
    console.error(`cannot read: ${e.message}`);
    return 2;
  }
  const { getLlama, LlamaLogLevel } = await import('node-llama-cpp');
  const llama = await getLlama({ gpu: false, build: 'never', logLevel: LlamaLogLevel.error });
  try {
    await llama.createGrammar({ grammar: text });
    return 0;
  } catch (e) {
    console.error(`node-llama-cpp: ${e.message}`);
    return 1;
  } finally {
    await llama.dispose();
  }
}

async function matchTexts(grammarFile, files) {
  const { getLlama, LlamaLogLevel } = await import('node-llama-cpp');
  const llama = await getLlama({ gpu: false, build: 'never', logLevel: LlamaLogLevel.error });
  try {
    let grammar;
    try {
      grammar = await llama.createGrammar({ grammar: fs.readFileSync(grammarFile, 'utf8') });
    } catch (e) {
      console.log(`${grammarFile}: cannot use: ${e.message}`);
      return 2;
    }
    let status = 0;
    for (const file of files) {
      let text;
      try {
        text = fs.readFileSync(file, 'utf8');
      } catch (e) {
        console.log(`${file}: cannot read: ${e.message}`);
        return 2;
      }
      const ok = grammar._testText(text);
      console.log(`${file}: ${ok ? 'ok' : 'rejected'}`);
      if (!ok) status = 1;
    }
    return status;
  } finally {
    await llama.dispose();
  }
}

function main(args) {
  if (args[0] === '--one' && args.length === 2) return parseOne(args[1]);
  if (args[0] === '--match' && args.length >= 3) return matchTexts(args[1], args.slice(2));
  if (args.length === 0 || args[0].startsWith('--')) {
    console.error('usage: parse-gbnf.js GRAMMAR... | --match GRAMMAR TEXT...');
    return 2;
  }
  let status = 0;
  for (const file of args) {
    const child = spawnSync(process.execPath, [__filename, '--one', file], { encoding: 'utf8' });
    const said = (child.stderr || '').split('\n').map((l) => l.trim()).filter((l) => l !== '');
    if (child.status === 0) {
      console.log(`${file}: ok`);
      continue;
    }
    const reason = said.find((l) => l.includes('error parsing grammar')) || said[0] || `exit ${child.status}`;
    if (child.status !== 1) {
      console.log(`${file}: cannot parse: ${reason}`);
      return 2;
    }
    console.log(`${file}: refused: ${reason.replace(/^parse: /, '')}`);
    status = 1;
  }
  return status;
}

Promise.resolve(main(process.argv.slice(2))).then(
  (code) => process.exit(code),
  (e) => {
    console.error(`parse-gbnf.js: ${e && e.stack ? e.stack : e}`);
    process.exit(2);
  },
);
