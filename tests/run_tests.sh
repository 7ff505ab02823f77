#!/bin/bash
# Runs every test: starts a throwaway PostgreSQL server for the database and
# end-to-end tests and stops it afterwards, also when tests fail. With a second
# build tree (FENK_SANITIZE), its unit and database tests run as well, against
# the same server.
#   run_tests.sh [BUILD_DIR] [SANITIZER_BUILD_DIR]
set -uo pipefail
build_dir=${1:-build}
asan_dir=${2:+$(cd "$2" && pwd)}
here=$(cd "$(dirname "$0")" && pwd)
pgdir=$(mktemp -d /tmp/fenk-pg.XXXXXX)
cleanup() { "$here/pg_cluster.sh" stop "$pgdir"; }
trap cleanup EXIT INT TERM
port=$("$here/pg_cluster.sh" start "$pgdir") || { echo "could not start PostgreSQL" >&2; exit 1; }
export FENK_TEST_PG_HOST=127.0.0.1 FENK_TEST_PG_PORT=$port FENK_TEST_PG_USER=fenk
echo "PostgreSQL test server on 127.0.0.1:$port"
(cd "$build_dir" && ctest --output-on-failure -j "$(nproc)" --timeout 900)
status=$?
if [ -n "$asan_dir" ]; then
    echo "Unit and database tests under AddressSanitizer and UBSan ($asan_dir)"
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
    export LSAN_OPTIONS=suppressions=$here/sanitizers/lsan.supp:print_suppressions=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    (cd "$asan_dir" && ctest --output-on-failure -j "$(nproc)" --timeout 900 -L '^(unit|db)$') || status=1
fi
if [ "$status" != 0 ]; then
    # The server's own account of what went wrong, before the cluster goes.
    echo "--- last lines of the PostgreSQL test server's log ($pgdir/server.log)"
    tail -n 40 "$pgdir/server.log" 2>/dev/null
    "$here/pg_cluster.sh" status "$pgdir" || echo "the PostgreSQL test server is not running"
fi
exit $status
