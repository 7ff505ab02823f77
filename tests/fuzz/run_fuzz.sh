#!/bin/bash
# Runs every fuzz target of a FENK_FUZZ build tree for SECONDS each, at most
# JOBS at a time, on its corpus (kept in the tree) and seeds made from
# tests/fixtures; prints the executions per target. Exit 1 when a target
# found something: its log and the crashing input are named.
#   run_fuzz.sh BUILD_DIR SECONDS [JOBS]
set -uo pipefail
build_dir=$(cd "${1:?build dir}" && pwd)
seconds=${2:?seconds}
jobs=${3:-4}
here=$(cd "$(dirname "$0")" && pwd)
fixtures=$here/../fixtures
work=$build_dir/fuzz
mkdir -p "$work"

escape_markup() { sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' "$1"; }

make_seeds() {
    local seeds=$work/seeds
    rm -rf "$seeds"
    mkdir -p "$seeds"/{element_tree,message_readers,text_helpers,soap_dispatch,ini_config,folder_templates,term_arithmetic}
    mkdir -p "$seeds"/{forwarded_headers,address_ranges,form_fields,certificate_names,message_identity}
    for f in "$fixtures"/*.xml; do
        local name
        name=$(basename "$f" .xml)
        cp "$f" "$seeds/element_tree/$name"
        cp "$f" "$seeds/message_readers/$name"
        cp "$f" "$seeds/text_helpers/$name"
        # An nb_olo_setolo call; the last two bytes choose the SOAP path and no SOAPAction.
        { printf '<?xml version="1.0"?><soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"'
          printf ' xmlns:urn="urn:OloServiceIntf-IOloService"><soapenv:Body><urn:nb_olo_setolo><PcsXmlBericht>'
          escape_markup "$f"
          printf '</PcsXmlBericht><PcsDMScode>DMS-1</PcsDMScode></urn:nb_olo_setolo></soapenv:Body></soapenv:Envelope>'
          printf '\x00\x01'; } > "$seeds/soap_dispatch/$name"
    done
    printf '[FenkServer]\nPort=8080\nWebServicesMap=WebServices\nMaxRequestBytes=0x4000000\nCryptKey=0x3A7D\n[Log]\nLevel=4\nBestand=log/fenk.log\nVerbergPersoonsgegevens=T\n[WebServices]\nOLO=1\n[OLO]\nOmschrijving=OLO\nDll=Nb_Olo.so\nDriver=PGS\nHost=db\nPort=5432\nDatabase=permits\nUser=4A5B\nPassword=6C7D\n[FolderMappings]\nD:=/srv/zaken\n\\\\fs01\\zaken=/mnt/zaken\n' \
        > "$seeds/ini_config/fenk.ini"
    printf 'uuid:6f1e5c2a-9d3b-4e8f-a1c7-2b4d8e9f0a13' > "$seeds/message_identity/uuid"
    printf '  a  b\t\nc ' > "$seeds/message_identity/spaces"
    printf 'W-2024-0007\\ zaken\\%%zaakjaar%%\\%%zaaknr%%' > "$seeds/folder_templates/drive"
    printf 'OLO-R00001\\ D:\\zaken\\%%zaakjaarmaand%%\\%%zaaknr%%\\tekeningen' > "$seeds/folder_templates/mapped"
    printf 'C\\ \\\\fs01\\zaken\\%%zaaknr%%' > "$seeds/folder_templates/share"
    printf '\x01olo.gemeente.nl:8080\x1f\x90\x00\x00for=10.0.0.2;proto=https;host="olo.gemeente.nl:443"' \
        > "$seeds/forwarded_headers/forwarded"
    printf '\x18\x0a10.1.2.3127.0.0.1, ::1; 10.20.0.0/16 192.168.0.0/24' > "$seeds/address_ranges/list"
    printf '\x02id\x0542&x=id=7&csrf=ab%%2Fcd+ef&format=json' > "$seeds/form_fields/form"
    printf '\x00\x00\x01\x0bclient one\x01\x01\x0500000001234' > "$seeds/certificate_names/oin"
}

run_target() {
    local target=$1 name=${1#fuzz_}
    mkdir -p "$work/corpus/$name" "$work/artifacts"
    "$build_dir/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$work/artifacts/$name-" \
        "$work/corpus/$name" "$work/seeds/$name" > "$work/$name.log" 2>&1
}

make_seeds
targets=()
for program in "$build_dir"/tests/fuzz/fuzz_*; do
    [ -x "$program" ] && targets+=("$(basename "$program")")
done
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in $build_dir/tests/fuzz" >&2; exit 1; }

declare -A status
running=0
for target in "${targets[@]}"; do
    run_target "$target" &
    pids[$!]=$target
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait -n -p done_pid; status[${pids[$done_pid]}]=$?; running=$((running - 1))
    fi
done
while [ "$running" -gt 0 ]; do
    wait -n -p done_pid; status[${pids[$done_pid]}]=$?; running=$((running - 1))
done

failed=0
printf '%-24s %12s  %s\n' target executions result
for target in "${targets[@]}"; do
    name=${target#fuzz_}
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name.log" | tail -1)
    if [ "${status[$target]}" = 0 ]; then
        printf '%-24s %12s  %s\n' "$target" "${runs:-?}" "no findings"
    else
        failed=1
        printf '%-24s %12s  %s\n' "$target" "${runs:-?}" "FAILED (exit ${status[$target]}): see $work/$name.log"
        grep -m1 -E "ERROR: |runtime error|deadly signal" "$work/$name.log" | sed 's/^/    /'
    fi
done
exit $failed
