#!/bin/sh
# Writes the seed files of the Parquet and CSV fuzz targets with the tests'
# reference engine: small files of every page kind the reader takes (PLAIN
# and dictionary values, nulls, booleans, every timestamp unit, data pages
# v1 and v2, several codecs and row groups) and CSV texts with quoting.
#   tests/fuzz/file_seeds/make.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
sql="$here/../../support/duckdb/sql.js"
src="SELECT i, CASE WHEN i % 3 = 0 THEN NULL ELSE i * 0.5 END AS d, 'S' || (i % 4) AS sym,
  CASE WHEN i % 5 = 0 THEN NULL ELSE 'text ' || i END AS t, i % 2 = 0 AS flag, i::INTEGER AS i32,
  (TIMESTAMP '2016-03-12' + to_microseconds(i * 1000001)) AS us,
  (TIMESTAMP '2016-03-12' + to_microseconds(i * 1000001))::TIMESTAMP_NS AS ns,
  (TIMESTAMP '2016-03-12' + to_microseconds(i * 1000001))::TIMESTAMP_MS AS ms,
  (TIMESTAMP '2016-03-12' + to_microseconds(i * 1000001))::TIMESTAMPTZ AS tz FROM range(40) r(i)"
for codec in uncompressed snappy zstd gzip lz4 brotli; do
  node "$sql" "COPY ($src) TO '$here/$codec.parquet' (FORMAT parquet, COMPRESSION $codec, ROW_GROUP_SIZE 16)"
done
node "$sql" "COPY ($src) TO '$here/v2.parquet' (FORMAT parquet, COMPRESSION snappy, PARQUET_VERSION v2)"
node "$sql" "COPY ($src) TO '$here/plain.parquet' (FORMAT parquet, COMPRESSION uncompressed, DICTIONARY_SIZE_LIMIT 1)"
node "$sql" "COPY ($src) TO '$here/engine.csv' (HEADER)"
printf 'a,b\n1,"x,""y"""\n2,\n"3\r\n",z\n4,5,6\n' > "$here/quoted.csv"
printf '\357\273\277a\tb\r\n1\t2\r\n' > "$here/bom.tsv"
