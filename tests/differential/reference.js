#!/usr/bin/env node
// The expected rows of the differential check, computed by the tests'
// reference engine (tests/support/duckdb, installed by scripts/install-deps).
//
//   reference.js SETUP.sql CASES.sql
//
// SETUP.sql runs first (it loads the generated tables). CASES.sql holds the
// reference statements, each after a line "-- case N". For every case the
// output is a line "= N" and then its rows, one line each, the cells
// separated by tabs and written so that no value needs escaping:
//   N            null
//   d:<number>   a double, as the shortest text that reads back as the same
//                double ("-0" for the negative zero, "Infinity", "NaN")
//   i:<digits>   an integer of any width (booleans are 1 and 0)
//   s:<hex>      a text, its UTF-8 bytes in hex
//   b:<hex>      a blob, its bytes in hex
//   l:[c,c,...]  a list of cells written the same way
// A case that fails prints "! N <message>" instead of its rows.
'use strict';
const fs = require('fs');
const path = require('path');
const { DuckDBInstance, DuckDBBlobValue, DuckDBListValue } = require(
    path.join(__dirname, '..', 'support', 'duckdb', 'node_modules', '@duckdb', 'node-api'));

function hex(bytes) {
    return Buffer.from(bytes).toString('hex');
}

function cell(v) {
    if (v === null || v === undefined) return 'N';
    if (typeof v === 'number') return 'd:' + (Object.is(v, -0) ? '-0' : String(v));
    if (typeof v === 'bigint') return 'i:' + v.toString();
    if (typeof v === 'boolean') return 'i:' + (v ? '1' : '0');
    if (typeof v === 'string') return 's:' + hex(Buffer.from(v, 'utf8'));
    if (v instanceof DuckDBBlobValue) return 'b:' + hex(v.bytes);
    if (v instanceof DuckDBListValue) return 'l:[' + v.items.map(cell).join(',') + ']';
    throw new Error('a value of a kind the check does not read: ' + String(v));
}

async function main() {
    const setup = fs.readFileSync(process.argv[2], 'utf8');
    const cases = fs.readFileSync(process.argv[3], 'utf8').split(/^-- case (\d+)\n/m);
    const instance = await DuckDBInstance.create(':memory:', { threads: '2' });
    const connection = await instance.connect();
    await connection.run(setup);
    // Each case's rows are written a chunk at a time as they are read (a
    // large seed's answers are hundreds of megabytes; stdout is a file).
    for (let i = 1; i + 1 < cases.length; i += 2) {
        const n = cases[i];
        try {
            const started = Date.now();
            const result = await connection.run(cases[i + 1]);
            fs.writeSync(1, '= ' + n + '\n');
            for (let chunk; (chunk = await result.fetchChunk()) !== null && chunk.rowCount > 0;) {
                const out = [];
                for (const row of chunk.getRows()) out.push(row.map(cell).join('\t'));
                fs.writeSync(1, out.join('\n') + '\n');
            }
            if (process.env.ZDR_DIFF_TIMES) process.stderr.write(`case ${n}: ${Date.now() - started} ms\n`);
        } catch (e) {
            fs.writeSync(1, '! ' + n + ' ' + String(e.message).replace(/\n/g, ' ') + '\n');
        }
    }
}

main().catch((e) => {
    process.stderr.write(`${e.message}\n`);
    process.exit(1);
});
