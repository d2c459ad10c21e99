#!/usr/bin/env node
// Runs SQL statements with an in-memory reference engine and prints the rows
// of the last one, a line per row, values tab-separated (NULL for null).
// Usage: sql.js 'SELECT ...'   or   sql.js < statements.sql
'use strict';
const fs = require('fs');
const { DuckDBInstance } = require('@duckdb/node-api');

async function main() {
    const text = process.argv.length > 2 ? process.argv.slice(2).join(' ') : fs.readFileSync(0, 'utf8');
    const instance = await DuckDBInstance.create(':memory:', { threads: '1' });
    const connection = await instance.connect();
    const reader = await connection.runAndReadAll(text);
    for (const row of reader.getRows()) {
        process.stdout.write(row.map((v) => (v === null ? 'NULL' : String(v))).join('\t') + '\n');
    }
}

main().catch((e) => {
    process.stderr.write(`${e.message}\n`);
    process.exit(1);
});
