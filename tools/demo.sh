#!/bin/bash
# Lays out a demo home under the build directory and runs the service on it:
# FENK.INI, WebServices/Nb_Olo.so, a log at level 4 and an embedded SQLite
# database made from db/schema and the demo reference data. FENK.INI and the
# database are written only when missing, so what the user changed stays.
#   tools/demo.sh [BUILD_DIR]   FENK_DEMO_PORT (8080), FENK_DEMO_HOME (BUILD_DIR/demo)
set -euo pipefail
build_dir=$(cd "${1:-build}" && pwd)
src_dir=$(cd "$(dirname "$0")/.." && pwd)
port="${FENK_DEMO_PORT:-8080}"
mkdir -p "${FENK_DEMO_HOME:-$build_dir/demo}"
home=$(cd "${FENK_DEMO_HOME:-$build_dir/demo}" && pwd)

mkdir -p "$home/WebServices" "$home/log"
cp -f "$build_dir/Nb_Olo.so" "$home/WebServices/Nb_Olo.so"

if [ -f "$home/FENK.INI" ]; then
  echo "demo FENK.INI kept: $home/FENK.INI (delete it, or the whole demo home, to start afresh)"
else
  cat > "$home/FENK.INI.new" <<INI
; Demo installation of the OLO intake service.
[FenkServer]
ListenAddress=127.0.0.1
Port=$port
WebServicesMap=WebServices
TargetNameSpace=http://tempuri.org/

[Log]
Level=4
Bestand=$home/log/fenk.log

[WebServices]
OLO=1

[OLO]
Omschrijving=Omgevingsloket online intake (demo)
Dll=Nb_Olo.so
Driver=SQLite
Database=demo.db
INI
  mv "$home/FENK.INI.new" "$home/FENK.INI"
  echo "demo FENK.INI written: $home/FENK.INI"
fi

if [ ! -f "$home/demo.db" ]; then
  tmp="$home/demo.db.new"
  rm -f "$tmp"
  sqlite3 -bail "$tmp" < "$src_dir/db/schema/sqlite.sql"
  for f in "$src_dir"/db/demo/*.sql; do  # in name order: reference data first
    [ -f "$f" ] && sqlite3 -bail "$tmp" < "$f"
  done
  # The demo shows the case folders too: they are made below the demo home.
  sqlite3 -bail "$tmp" "update TBINITIALISATIE set D1LOGIC = 'T' where DVSECTIE = 'Koppeling OLO' and DVITEM = 'AanmaakMappen'"
  mv "$tmp" "$home/demo.db"
  echo "demo database created: $home/demo.db"
else
  echo "demo database kept: $home/demo.db (delete it to start afresh)"
fi

base="http://127.0.0.1:$port/Nb_Olo"
cat <<TXT

OLO intake service (demo)
  service page  $base/
  WSDL          $base/wsdl/IOloService
  SOAP endpoint $base/soap/IOloService
  log           $home/log/fenk.log
Stop with Ctrl-C.

TXT
# The port is the one asked for, whatever the kept FENK.INI says.
exec "$build_dir/fenkserver" --home "$home" --port "$port"
