#!/usr/bin/python3
"""`make bench`: throughput, latency and cost of the service on PostgreSQL
and SQLite, beside a floor program doing the same database work and a SOAP
toolkit answering getversie. Prints one Markdown table (and writes it with
the raw figures to BUILD/bench/result.md and result.json).

    /usr/bin/python3 bench/run_bench.py --build-dir build [--seconds 8] [--only load|getversie|large]
"""

import argparse
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile

import benchlib as bl
from benchlib import fh, log

CLIENT_COUNTS = (1, 4, 16)


class Bench:
    def __init__(self, args):
        self.args = args
        self.build_dir = os.path.abspath(args.build_dir)
        self.processes = bl.Processes()
        self.numbers = bl.NumberSource()
        self.work = tempfile.mkdtemp(prefix="fenk-bench-", dir="/tmp")
        self.processes.add(lambda: shutil.rmtree(self.work, ignore_errors=True))
        self.result = {"machine": machine(), "wrk_seconds": args.wrk_seconds}
        self.body = bl.write_body(self.work, "application.xml", bl.bench_message())
        self.result["message_bytes"] = len(bl.bench_message().replace(bl.PLACEHOLDER, "0" * 9).encode())
        # Two 5 MB applications: padded with elements the intake ignores, and
        # with many attachments, each of which the intake stores.
        self.big_bodies = {}
        for kind, extra in (("text", bl.padding(5_000_000 - 13_000)),
                            ("attachments", bl.attachments(5_000_000 - 13_000))):
            big = bl.bench_message(extra)
            self.big_bodies[kind] = bl.write_body(self.work, f"application-5mb-{kind}.xml", big)
            self.result[f"big_{kind}_message_bytes"] = len(big.replace(bl.PLACEHOLDER, "0" * 9).encode())
            self.result[f"big_{kind}_attachments"] = big.count("<LVO:bijlage ")

    def post(self, port, **options):
        return bl.post(self.build_dir, port, self.body, self.numbers, **options)

    # --- PostgreSQL ---------------------------------------------------------

    def runs(self, part):
        return not self.args.only or part in self.args.only

    def run_postgresql(self):
        cluster = bl.PgCluster()
        self.processes.add(cluster.stop)
        cluster.start()
        log(f"PostgreSQL on 127.0.0.1:{cluster.port} (fsync on)")
        cluster.make_template()
        if not self.runs("load"):
            self.result["pg"] = self.run_service(cluster.service(cluster.copy_database("bench_service")))
            if self.runs("getversie"):
                self.result["getversie"] = self.getversie()
            self.server.stop()
            cluster.stop()
            return
        self.result["counts"] = self.count_statements(cluster)
        self.prepare_floor(cluster)
        # The floor runs right after the service at each client count, so that
        # both see the same weather on a shared machine.
        self.result["pg"] = self.run_service(cluster.service(cluster.copy_database("bench_service")),
                                             after_each=self.run_floor)
        self.result["floor"] = self.floor
        if self.runs("getversie"):
            self.result["getversie"] = self.getversie()
        self.server.stop()
        cluster.stop()

    def count_statements(self, cluster):
        """Rows, updates, statements and round trips per application, from a
        service that reaches the database through the counting proxy."""
        database = cluster.copy_database("bench_count")
        proxy = bl.RoundTripProxy(cluster.port)
        self.processes.add(proxy.close)
        server = bl.start_service(self.processes, cluster.service(database, port=proxy.port))
        cluster.reset_statements()
        first = self.post(server.port, requests=1)
        require_all_ok(first, "the counted first application")
        inserted, updated = bl.written_rows(cluster.statements(database))
        permit_updates = updated.get("TBOMGVERGUNNING", 0)
        stored = cluster.psql(database, "select coalesce(round(avg(length(DVXMLBERICHT))), 0) from TBOMGOLOBERICHTEN")
        runs = self.args.count_messages
        cluster.reset_statements()
        proxy.reset()
        counted = self.post(server.port, requests=runs)
        require_all_ok(counted, "the counted applications")
        statements = cluster.statements(database)
        steady_inserted, steady_updated = bl.written_rows(statements)
        server.stop()
        counts = {
            "inserted": inserted, "rows": sum(inserted.values()), "updates": sum(updated.values()),
            "updated": updated,
            # The floor writes the case code with an UPDATE of its own; the
            # service's code update (when it makes one) is not a step update.
            "floor_step_updates": sum(updated.values()) - min(permit_updates, 1),
            "steady_rows": sum(steady_inserted.values()) / runs,
            "steady_updates": sum(steady_updated.values()) / runs,
            "statements": sum(calls for _q, calls, _r in statements) / runs,
            "round_trips": proxy.round_trips / runs, "connections": proxy.connections / runs,
            "client_waits": proxy.client_waits / runs,
            "stored_message_chars": int(float(stored[0][0])), "messages": runs,
        }
        log(f"per application: {counts['rows']} rows, {counts['updates']} updates, "
            f"{counts['statements']:.0f} statements, {counts['round_trips']:.0f} round trips")
        # The server also says ReadyForQuery once after each connection's start-up.
        if proxy.client_waits + proxy.connections != proxy.round_trips:
            log(f"warning: {proxy.round_trips} ReadyForQuery from the server, {proxy.client_waits} Syncs and "
                f"queries from the client and {proxy.connections} start-ups: the round trips are miscounted")
        return counts

    def prepare_floor(self, cluster):
        """The floor's database and its 200 warm-up messages."""
        counts = self.result["counts"]
        rows = ",".join(f"{table}={n}" for table, n in counts["inserted"].items())
        self.floor_args = [
            os.path.join(self.build_dir, "bench", "bench_floor"), "--conninfo",
            cluster.conninfo(cluster.copy_database("bench_floor")), "--rows", rows,
            "--updates", str(counts["floor_step_updates"]), "--message-bytes", str(counts["stored_message_chars"]),
            "--kind", "3", "--seconds", str(self.args.floor_seconds)]
        statements = 2 + 10 + counts["rows"] + counts["floor_step_updates"] + 3
        self.floor = {"runs": {}, "statements": statements, "round_trips": statements}
        self.floor_command("0", warmup=200)

    def run_floor(self, clients):
        self.floor["runs"][str(clients)] = run = self.floor_command(str(clients), warmup=0)
        log(f"  floor, {clients} clients: {run['per_second']:.1f}/s, p99 {run['p99_ms']:.0f} ms")

    def floor_command(self, clients, warmup):
        args = self.floor_args + ["--clients", clients, "--warmup", str(warmup),
                                  "--first-number", str(self.numbers.take(10_000_000))]
        done = subprocess.run(args, capture_output=True, text=True, timeout=120)
        if done.returncode != 0:
            raise RuntimeError(f"bench_floor failed: {done.stderr.strip()}")
        runs = [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]
        return runs[-1] if runs else None

    # --- the service on one database -----------------------------------------

    def run_service(self, service_keys, after_each=None):
        server = bl.start_service(self.processes, service_keys, log_level=self.args.log_level)
        log(f"fenkserver {server.pid} on {service_keys['Driver']}: warming up")
        warm = self.post(server.port, clients=4, requests=self.args.warmup, timeout=180)
        require_all_ok(warm, "the warm-up")
        runs = {}
        for clients in CLIENT_COUNTS if self.runs("load") else ():
            cpu = bl.cpu_seconds(server.pid)
            run = self.post(server.port, clients=clients, seconds=self.args.seconds,
                            timeout=self.args.seconds + 120)
            run["cpu_ms_per_application"] = 1000 * (bl.cpu_seconds(server.pid) - cpu) / max(1, run["ok"])
            runs[str(clients)] = run
            log(f"  {clients} clients: {run['per_second']:.1f}/s, p99 {run['p99_ms']:.0f} ms, "
                f"{run['failed']} failed")
            if after_each:
                after_each(clients)
        big = {kind: self.big_application(server, body) for kind, body in self.big_bodies.items()
               if self.runs("large")}
        self.server = server  # getversie runs against the PostgreSQL one
        return {"runs": runs, "big": big, "pid": server.pid}

    def big_application(self, server, body, repeats=3):
        """Time and memory of a 5 MB application: VmHWM is set back to the
        RSS before each message, so the peak is the message's own."""
        results = []
        for _ in range(repeats):
            before = bl.memory_kb(server.pid)["VmRSS"]
            peak_reset = bl.reset_peak(server.pid)
            run = bl.post(self.build_dir, server.port, body, self.numbers, requests=1, timeout=120)
            after = bl.memory_kb(server.pid)
            results.append({"seconds": run["max_ms"] / 1000, "ok": run["ok"], "failures": run["failures"],
                            "rss_before_kb": before, "rss_after_kb": after["VmRSS"], "hwm_kb": after["VmHWM"],
                            "peak_reset": peak_reset})
        first = results[0]
        growth_kb = (first["hwm_kb"] if first["peak_reset"] else first["rss_after_kb"]) - first["rss_before_kb"]
        return {"runs": results, "median_seconds": statistics.median(r["seconds"] for r in results),
                "growth_kb": growth_kb, "ok": all(r["ok"] == 1 for r in results)}

    # --- getversie ------------------------------------------------------------

    def getversie(self):
        service = self.wrk_getversie(self.server.soap_url)
        toolkit = {"error": "bench_gsoap_server was not built (no gsoap)"}
        binary = os.path.join(self.build_dir, "bench", "bench_gsoap_server")
        if os.path.exists(binary):
            port = fh.free_port()
            process = subprocess.Popen([binary, str(port)], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            self.processes.add(lambda: bl.end_process(process))
            wait_for_port(port, process)
            toolkit = self.wrk_getversie(f"http://127.0.0.1:{port}/")
            bl.end_process(process)
        return {"service": service, "toolkit": toolkit, "service_level_0": self.getversie_at_level_0()}

    def getversie_at_level_0(self):
        """The same with the log off: each call writes four level-1 lines, each
        reopening the file, and this shows what that costs."""
        path = fh.create_sqlite_database(os.path.join(self.work, "getversie.db"))
        server = bl.start_service(self.processes, {"Driver": "SQLite", "Database": path}, log_level=0)
        try:
            return self.wrk_getversie(server.soap_url)
        finally:
            server.stop()

    def wrk_getversie(self, url):
        check = fh.post_soap(url, fh.call_envelope("nb_olo_getversie"), bl.GETVERSIE_ACTION, timeout=10)
        if fh.return_text(check) != "3.0.4.3":
            return {"error": f"getversie at {url} answered HTTP {check.status}, not the version"}
        log(f"wrk getversie {url}")
        return bl.wrk(url, seconds=self.args.wrk_seconds)

    # --- SQLite ---------------------------------------------------------------

    def run_sqlite(self):
        path = fh.create_sqlite_database(os.path.join(self.work, "bench.db"))
        self.result["sqlite"] = self.run_service({"Driver": "SQLite", "Database": path})


def require_all_ok(run, what):
    if run["failed"] or not run["ok"]:
        raise RuntimeError(f"{what}: {run['ok']} answered 0, {run['failed']} did not: {run['failures']}")


def wait_for_port(port, process, timeout=10):
    import time
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError(f"server on port {port} exited with {process.returncode}")
        if fh.accepts(port):
            return
        time.sleep(0.05)
    raise RuntimeError(f"nothing listens on 127.0.0.1:{port} after {timeout} s")


def machine():
    with open("/proc/meminfo") as f:
        mem_kb = int(f.readline().split()[1])
    cpu = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    return {"nproc": os.cpu_count(), "memory_gb": round(mem_kb / 1024 / 1024, 1), "cpu": cpu,
            "kernel": platform.release()}


# --- the table ----------------------------------------------------------------

def ratio(a, b):
    if not a or not b:
        return "–"
    return f"{a / b:.2f}" if a / b >= 0.1 else f"{a / b:.4f}"


def table(result):
    pg, floor, counts = result.get("pg"), result.get("floor"), result.get("counts")
    sqlite = result.get("sqlite")
    lines = ["| | PostgreSQL | floor (PostgreSQL) | service ÷ floor | SQLite |", "|---|---|---|---|---|"]

    def runs(side):
        return side["runs"] if side else {}

    timed = bool(runs(pg) or runs(sqlite))
    for clients in map(str, CLIENT_COUNTS) if timed else ():
        s, f, q = runs(pg).get(clients), runs(floor).get(clients), runs(sqlite).get(clients)
        lines.append(f"| applications per second, {clients} client{'s' if clients != '1' else ''} | "
                     f"{rate(s)} | {rate(f)} | {ratio(s and s['per_second'], f and f['per_second'])} | {rate(q)} |")
    for clients in map(str, CLIENT_COUNTS) if timed else ():
        s, f, q = runs(pg).get(clients), runs(floor).get(clients), runs(sqlite).get(clients)
        lines.append(f"| p50 / p99 ms, {clients} client{'s' if clients != '1' else ''} | {lat(s)} | {lat(f)} | "
                     f"p99 {ratio(s and s['p99_ms'], f and f['p99_ms'])} | {lat(q)} |")
    if counts:
        written = counts["rows"] + counts["updates"]
        lines.append(f"| rows written + updates per application (counted on a fresh database) | "
                     f"{counts['rows']} + {counts['updates']} | {counts['rows']} + {counts['floor_step_updates']} "
                     "steps + 1 code | | |")
        lines.append(f"| statements per application | {counts['statements']:.0f} | {floor['statements'] if floor else '–'} | "
                     f"{counts['statements'] / written:.2f} × (rows + updates) | – |")
        lines.append(f"| round trips per application (database connections opened) | "
                     f"{counts['round_trips']:.0f} ({counts['connections']:.1f}) | "
                     f"{floor['round_trips'] if floor else '–'} | "
                     f"{counts['round_trips'] / max(1, counts['statements']):.2f} × statements | – |")
    if timed:
        lines.append(f"| service CPU per application | {cpu(runs(pg))} | – | | {cpu(runs(sqlite))} |")
    gv = result.get("getversie")
    if gv:
        service, toolkit = gv["service"], gv["toolkit"]
        lines.append(f"| getversie calls per second (wrk: 4 threads, 32 keep-alive connections, "
                     f"{result['wrk_seconds']} s) | "
                     f"{wrk_rate(service)} | C SOAP toolkit: {wrk_rate(toolkit)} | "
                     f"{ratio(service.get('per_second'), toolkit.get('per_second'))} of the toolkit | – |")
        quiet = gv.get("service_level_0")
        if quiet:
            lines.append(f"| getversie calls per second with the log off (level 0; the same wrk, after the toolkit) | "
                         f"{wrk_rate(quiet)} | | "
                         f"{ratio(quiet.get('per_second'), toolkit.get('per_second'))} of the toolkit | – |")
    for kind, what in (("text", "padded with elements the intake ignores"), ("attachments", None)):
        size = result[f"big_{kind}_message_bytes"]
        what = what or f"{result[f'big_{kind}_attachments']:,} attachments"
        lines.append(f"| {size / 1e6:.1f} MB application ({what}): time, process growth | "
                     f"{big(pg, kind, size)} | – | | {big(sqlite, kind, size)} |")
    failed = sum(r["failed"] for side in (pg, sqlite) if side for r in side["runs"].values())
    if timed:
        lines.append(f"| failed answers in the timed runs | {failed} | "
                     f"{sum(r['failed'] for r in runs(floor).values())} | | |")
    return "\n".join(lines)


def rate(run):
    return f"{run['per_second']:.1f}" if run else "–"


def lat(run):
    return f"{run['p50_ms']:.1f} / {run['p99_ms']:.1f}" if run else "–"


def cpu(runs):
    if not runs:
        return "–"
    return " / ".join(f"{runs[c]['cpu_ms_per_application']:.1f}" for c in map(str, CLIENT_COUNTS)) + \
        " ms (1 / 4 / 16 clients)"


def wrk_rate(figure):
    if "error" in figure:
        return f"not measured: {figure['error']}"
    extra = f" ({figure['non_2xx']} not 2xx)" if figure["non_2xx"] else ""
    return f"{figure['per_second']:,.0f}{extra}"


def big(side, kind, size):
    if not side or kind not in side["big"]:
        return "–"
    b = side["big"][kind]
    growth_mb = b["growth_kb"] / 1024
    message_mb = size / 1024 / 1024
    first = b["runs"][0]
    state = "" if b["ok"] else " (not answered 0)"
    return (f"{b['median_seconds']:.2f} s; RSS {first['rss_before_kb'] / 1024:.0f} → {first['rss_after_kb'] / 1024:.0f} "
            f"MiB, peak {first['hwm_kb'] / 1024:.0f} MiB: +{growth_mb:.0f} MiB ({growth_mb / message_mb:.1f}× the "
            f"message){state}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default="build")
    parser.add_argument("--seconds", type=float, default=8, help="length of each timed service run")
    parser.add_argument("--floor-seconds", type=float, default=5)
    parser.add_argument("--wrk-seconds", type=int, default=10)
    parser.add_argument("--warmup", type=int, default=100, help="service warm-up messages")
    parser.add_argument("--count-messages", type=int, default=20)
    parser.add_argument("--log-level", type=int, default=1)
    parser.add_argument("--skip-sqlite", action="store_true")
    parser.add_argument("--only", action="append", choices=("load", "getversie", "large"),
                        help="run only these parts (repeatable): the timed load with the floor and the counts, "
                             "getversie, the 5 MB applications")
    args = parser.parse_args()
    bl.configure(args.build_dir)
    bl.exit_on_signals()
    bench = Bench(args)
    try:
        bench.run_postgresql()
        if not args.skip_sqlite:
            bench.run_sqlite()
    finally:
        bench.processes.stop_all()
    report(bench.result, args.build_dir)


def report(result, build_dir):
    m = result["machine"]
    text = (f"Machine: {m['nproc']} CPUs ({m['cpu']}), {m['memory_gb']} GB memory, Linux {m['kernel']}; "
            f"application message {result['message_bytes'] / 1024:.1f} KB.\n\n" + table(result) + "\n")
    print(text)
    out = os.path.join(build_dir, "bench")
    with open(os.path.join(out, "result.md"), "w") as f:
        f.write(text)
    with open(os.path.join(out, "result.json"), "w") as f:
        json.dump(result, f, indent=1, default=str)


if __name__ == "__main__":
    try:
        main()
    except (RuntimeError, subprocess.SubprocessError, OSError) as e:
        print(f"bench failed: {e}", file=sys.stderr)
        sys.exit(1)
