#!/bin/bash
# Runs every test: starts a throwaway PostgreSQL server for the database and
# end-to-end tests and stops it afterwards, also when tests fail.
set -uo pipefail
build_dir=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
pgdir=$(mktemp -d /tmp/fenk-pg.XXXXXX)
cleanup() { "$here/pg_cluster.sh" stop "$pgdir"; }
trap cleanup EXIT INT TERM
port=$("$here/pg_cluster.sh" start "$pgdir") || { echo "could not start PostgreSQL" >&2; exit 1; }
export FENK_TEST_PG_HOST=127.0.0.1 FENK_TEST_PG_PORT=$port FENK_TEST_PG_USER=fenk
echo "PostgreSQL test server on 127.0.0.1:$port"
cd "$build_dir" && ctest --output-on-failure -j "$(nproc)" --timeout 900
