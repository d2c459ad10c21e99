#!/usr/bin/env node
// The DuckDB side of bench_statements: the same tables, from the same integer
// formulas as bench_statements.cpp pushes into the node doubles, and the
// statements it times against ours, on one thread.
//
//   node bench_statements.js [--rows N] [--reps R] [--only name1,name2]
//       prints one line per statement: name <TAB> median ms <TAB> M rows/s
//   node bench_statements.js --serve
//       reads one JSON request a line on standard input, answers one JSON
//       line on standard output (what bench_statements.cpp drives):
//         {"op":"tables","rows":N,"need":["trades",...]}  make the missing tables, drop the rest
//         {"op":"time","name":"group_by_minute"}          run one statement, {"seconds","cpu"}
//         {"op":"check","name":"...","file":"..."}        the numbers the statement's result sums to
//
// Row i of a table of n rows (i from 0):
//   ts     2016-03-12 + i * 86,400,000,000 // n microseconds (one day, evenly)
//   symbol 'S' || (i * 31) % 100
//   price  100 + ((i * 7919) % 10000) / 100
//   size   ((i * 37) % 1000) / 100
//   k      (i * 2654435761) % K (each of K keys, n / K times); K is ZDR_BENCH_KEYS
//          (default 1,000,000), read from the environment as the C++ side reads it
// trades and keyed have N rows, small N / 10 (its own index and time step);
// quotes has N rows 7 us after each trade, symbol 'S' || ((i + 1) * 31) % 100,
// bid 100 + ((i * 6007) % 10000) / 100 and ask bid + ((i % 7) + 1) / 100.
// trades_full (read by the file statements) is trades with prices and sizes
// of every digit of a double, as random values print:
//   bits(i, h, l) = (i * h) % 2^26 * 2^27 + (i * l) % 2^27   (53 bits)
//   price  100 + bits(i, 41475559, 82951117) / 2^53 * 100
//   size   bits(i, 27797401, 55594803) / 2^53 * 10
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const readline = require('readline');

// The package that the tests' reference engine installs (its lock file pins it).
const reference = path.join(__dirname, '..', 'tests', 'support', 'duckdb');
const { DuckDBInstance } = require(require.resolve('@duckdb/node-api', { paths: [reference] }));

const arg = (name, dflt) => {
    const i = process.argv.indexOf(name);
    return i > 0 ? process.argv[i + 1] : dflt;
};

const day = 86400000000n;
// The number of distinct keys of keyed: a positive integer, else the default.
const keyCount = (() => {
    const text = process.env.ZDR_BENCH_KEYS || '';
    return /^[1-9][0-9]*$/.test(text) ? BigInt(text) : 1000000n;
})();
const tradesSql = (name, n) => `CREATE TABLE ${name} AS SELECT
      TIMESTAMP '2016-03-12' + to_microseconds((i * ${day} // ${n})::BIGINT) AS ts,
      'S' || ((i * 31) % 100)::VARCHAR AS symbol,
      100 + ((i * 7919) % 10000)::DOUBLE / 100 AS price,
      ((i * 37) % 1000)::DOUBLE / 100 AS size
    FROM range(${n}) r(i)`;
const two53 = 9007199254740992n;
const bits53 = (high, low) => `((i * ${high}) % 67108864 * 134217728 + (i * ${low}) % 134217728)`;
const tables = {
    trades: (n) => tradesSql('trades', n),
    trades_full: (n) => `CREATE TABLE trades_full AS SELECT
      TIMESTAMP '2016-03-12' + to_microseconds((i * ${day} // ${n})::BIGINT) AS ts,
      'S' || ((i * 31) % 100)::VARCHAR AS symbol,
      100 + ${bits53(41475559, 82951117)}::DOUBLE / ${two53} * 100 AS price,
      ${bits53(27797401, 55594803)}::DOUBLE / ${two53} * 10 AS size
    FROM range(${n}) r(i)`,
    small: (n) => tradesSql('small', Math.floor(n / 10)),
    quotes: (n) => `CREATE TABLE quotes AS SELECT
      TIMESTAMP '2016-03-12' + to_microseconds((i * ${day} // ${n} + 7)::BIGINT) AS ts,
      'S' || (((i + 1) * 31) % 100)::VARCHAR AS symbol,
      100 + ((i * 6007) % 10000)::DOUBLE / 100 AS bid,
      100 + ((i * 6007) % 10000)::DOUBLE / 100 + ((i % 7) + 1)::DOUBLE / 100 AS ask
    FROM range(${n}) r(i)`,
    keyed: (n) => `CREATE TABLE keyed AS SELECT
      ((i * 2654435761) % ${keyCount})::BIGINT AS k,
      100 + ((i * 7919) % 10000)::DOUBLE / 100 AS price,
      ((i * 37) % 1000)::DOUBLE / 100 AS size
    FROM range(${n}) r(i)`,
};

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'duckdb-statements-'));
const aggs = 'count(*), sum(size), min(price), max(price), avg(price)';
const sums = 'count(*), sum(c), sum(s), sum(lo), sum(hi), sum(a)';
const named = 'count(*) c, sum(size) s, min(price) lo, max(price) hi, avg(price) a';
const minute = "time_bucket(INTERVAL '1 minute', ts)";

// name: [timed statement, check statement (one row of numbers), the files it needs]
const statements = {
    group_by_minute: [
        `SELECT ${minute} b, ${aggs} FROM trades GROUP BY b`,
        `SELECT ${sums} FROM (SELECT ${minute} b, ${named} FROM trades GROUP BY b)`,
    ],
    group_by_symbol: [
        `SELECT symbol, ${aggs} FROM trades GROUP BY symbol`,
        `SELECT ${sums} FROM (SELECT symbol, ${named} FROM trades GROUP BY symbol)`,
    ],
    group_by_minute_symbol: [
        `SELECT ${minute} b, symbol, ${aggs} FROM trades GROUP BY b, symbol`,
        `SELECT ${sums} FROM (SELECT ${minute} b, symbol, ${named} FROM trades GROUP BY b, symbol)`,
    ],
    group_by_int_1m_keys: [
        `SELECT k, ${aggs} FROM keyed GROUP BY k`,
        `SELECT count(*), sum(k), sum(c), sum(s), sum(lo), sum(hi), sum(a) FROM (SELECT k, ${named} FROM keyed GROUP BY k)`,
    ],
    asof_join: [
        `SELECT count(*), sum(q.bid) FROM trades t ASOF JOIN quotes q ON t.ts >= q.ts`,
        `SELECT count(*), sum(q.bid) FROM trades t ASOF JOIN quotes q ON t.ts >= q.ts`,
    ],
    lag_partitioned: [
        `SELECT sum(d) FROM (SELECT price - lag(price) OVER (PARTITION BY symbol ORDER BY ts) d FROM small)`,
        `SELECT count(*), sum(d) FROM (SELECT price - lag(price) OVER (PARTITION BY symbol ORDER BY ts) d FROM small)`,
    ],
    moving_average_10: [
        `SELECT sum(m) FROM (SELECT avg(price) OVER (ORDER BY ts ROWS BETWEEN 9 PRECEDING AND CURRENT ROW) m FROM small)`,
        `SELECT count(*), sum(m) FROM (SELECT avg(price) OVER (ORDER BY ts ROWS BETWEEN 9 PRECEDING AND CURRENT ROW) m FROM small)`,
    ],
    row_number_partitioned: [
        `SELECT max(r) FROM (SELECT row_number() OVER (PARTITION BY symbol ORDER BY ts) r FROM small)`,
        `SELECT count(*), sum(r) FROM (SELECT row_number() OVER (PARTITION BY symbol ORDER BY ts) r FROM small)`,
    ],
    pivot_symbols_minute: [
        `SELECT count(*) FROM (PIVOT (SELECT ${minute} b, symbol, price FROM small) ON symbol USING last(price) GROUP BY b)`,
        // The last price of each (minute, symbol) by time, whatever order the rows are read in.
        `SELECT count(DISTINCT b), count(*), sum(p) FROM (SELECT ${minute} b, symbol, arg_max(price, ts) p FROM small GROUP BY b, symbol)`,
    ],
    write_parquet_snappy: [
        `COPY trades_full TO '${dir}/t.parquet' (FORMAT parquet, COMPRESSION snappy)`,
        `SELECT count(*), sum(price), sum(size) FROM trades_full`,
    ],
    write_csv: [
        `COPY trades_full TO '${dir}/t.csv' (HEADER)`,
        `SELECT count(*), sum(price), sum(size) FROM trades_full`,
    ],
    read_parquet: [
        `CREATE OR REPLACE TABLE r1 AS SELECT * FROM read_parquet('${dir}/t.parquet')`,
        `SELECT count(*), sum(price), sum(size) FROM r1`,
        'write_parquet_snappy',
    ],
    read_csv: [
        `CREATE OR REPLACE TABLE r2 AS SELECT * FROM read_csv('${dir}/t.csv')`,
        `SELECT count(*), sum(price), sum(size) FROM r2`,
        'write_csv',
    ],
    select_rows: [`SELECT ts, symbol, price, size FROM small`, `SELECT count(*), sum(price), sum(size) FROM small`],
    select_all_rows: [
        `SELECT ts, symbol, price, size FROM trades`,
        `SELECT count(*), sum(price), sum(size) FROM trades`,
    ],
    // Ours gives the first rows in time order; the table is made in time
    // order, which is the order a plain LIMIT reads it in: the check says
    // which rows they must be.
    select_limit_5: [
        `SELECT ts, symbol, price, size FROM trades LIMIT 5`,
        `SELECT count(*), sum(price), sum(size) FROM (SELECT price, size FROM trades ORDER BY ts LIMIT 5)`,
    ],
};
// A file of the other side, read by the check of a COPY: the rows it holds.
const fileCheck = (file) =>
    file.endsWith('.parquet')
        ? `SELECT count(*), sum(price), sum(size) FROM read_parquet('${file.replaceAll("'", "''")}')`
        : `SELECT count(*), sum(price), sum(size) FROM read_csv('${file.replaceAll("'", "''")}')`;

const now = () => Number(process.hrtime.bigint()) / 1e9;
const cpu = () => {
    const u = process.cpuUsage();
    return (u.user + u.system) / 1e6;
};
const made = new Set();
const number = (v) => (typeof v === 'bigint' ? Number(v) : v === null ? null : Number(v));

async function open() {
    const inst = await DuckDBInstance.create(':memory:');
    const con = await inst.connect();
    return { inst, con };
}

async function need(con, rows, names) {
    const t0 = now();
    for (const name of [...made]) {
        if (names.includes(name)) continue;
        await con.run(`DROP TABLE ${name}`);
        made.delete(name);
    }
    // Tables are made with every core the process may use, statements timed on one.
    await con.run(`SET threads=${os.availableParallelism ? os.availableParallelism() : 4}`);
    for (const name of names) {
        if (made.has(name)) continue;
        if (!tables[name]) throw new Error(`no table ${name}`);
        await con.run(tables[name](rows));
        made.add(name);
    }
    await con.run('SET threads=1');
    return now() - t0;
}

async function time(con, name) {
    const s = statements[name];
    if (!s) throw new Error(`no statement ${name}`);
    if (s[2] && !fs.existsSync(path.join(dir, name === 'read_parquet' ? 't.parquet' : 't.csv')))
        await con.run(statements[s[2]][0]);
    const c0 = cpu();
    const t0 = now();
    await con.run(s[0]);
    return { seconds: now() - t0, cpu: cpu() - c0 };
}

async function check(con, name, file) {
    const s = statements[name];
    if (!s) throw new Error(`no statement ${name}`);
    const reader = await con.runAndReadAll(file ? fileCheck(file) : s[1]);
    return reader.getRows()[0].map(number);
}

async function serve() {
    const { con } = await open();
    const version = (await con.runAndReadAll('SELECT version()')).getRows()[0][0];
    process.stdout.write(JSON.stringify({ version, dir }) + '\n');
    const lines = readline.createInterface({ input: process.stdin });
    for await (const line of lines) {
        let reply;
        try {
            const q = JSON.parse(line);
            if (q.op === 'tables') reply = { seconds: await need(con, q.rows, q.need) };
            else if (q.op === 'time') reply = await time(con, q.name);
            else if (q.op === 'check') reply = { values: await check(con, q.name, q.file) };
            else reply = { error: `unknown op ${q.op}` };
        } catch (e) {
            reply = { error: String(e.message || e) };
        }
        process.stdout.write(JSON.stringify(reply) + '\n');
    }
}

const needs = {
    group_by_minute: ['trades'],
    group_by_symbol: ['trades'],
    group_by_minute_symbol: ['trades'],
    group_by_int_1m_keys: ['keyed'],
    asof_join: ['trades', 'quotes'],
    lag_partitioned: ['small'],
    moving_average_10: ['small'],
    row_number_partitioned: ['small'],
    pivot_symbols_minute: ['small'],
    write_parquet_snappy: ['trades_full'],
    write_csv: ['trades_full'],
    read_parquet: ['trades_full'],
    read_csv: ['trades_full'],
    select_rows: ['small'],
    select_all_rows: ['trades'],
    select_limit_5: ['trades'],
};

async function standalone() {
    const rows = parseInt(arg('--rows', '10000000'), 10);
    const reps = parseInt(arg('--reps', '3'), 10);
    const only = arg('--only', '') ? arg('--only', '').split(',') : Object.keys(statements);
    const { con } = await open();
    const version = (await con.runAndReadAll('SELECT version()')).getRows()[0][0];
    console.log(`# duckdb ${version}, threads=1, rows=${rows}, reps=${reps}`);
    for (const name of only) {
        await need(con, rows, needs[name] || []);
        const t = [];
        for (let r = 0; r < reps; r++) t.push((await time(con, name)).seconds);
        t.sort((a, b) => a - b);
        const m = t[Math.floor(t.length / 2)];
        const input = (needs[name] || []).includes('small') ? rows / 10 : rows;
        console.log(`${name}\t${(m * 1000).toFixed(1)}\t${(input / m / 1e6).toFixed(2)}`);
    }
}

(process.argv.includes('--serve') ? serve() : standalone())
    .then(() => fs.rmSync(dir, { recursive: true, force: true }))
    .catch((e) => {
        fs.rmSync(dir, { recursive: true, force: true });
        console.error(e.message);
        process.exit(1);
    });
