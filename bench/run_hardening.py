#!/usr/bin/python3
"""`make bench-hardening`: the service under heavy and hostile input, on its
own PostgreSQL (fsync on). Prints one Markdown table (and writes it with the
raw figures to BUILD/bench/hardening.md and hardening.json):

- a follow-up of ~4.5 MB with 20,000 attachments: time to answer and the
  growth of fenkserver against the message size;
- eight concurrent 50 MB applications: peak RSS of fenkserver, and its RSS
  some seconds after the answers, with MaxBodyBytesInFlight raised to take
  all eight bodies at once (and how many the default limit refuses);
- fenkserver under a limit of 1,024 open files (soft and hard, as
  `ulimit -n 1024` sets them) and 1,200 connections trickling a body at one
  byte every 2 s: from 15 s after they began, the latency of other
  clients' getversie calls.

fenkserver is killed (by PID) when its RSS passes --memory-limit-mb, so that a
scenario cannot take the shared machine's memory; the table says so.

    /usr/bin/python3 bench/run_hardening.py --build-dir build
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import benchlib as bl
from benchlib import fh, log

MB = 1000 * 1000  # message sizes; memory is shown in MiB
MIB = 1024 * 1024


SCENARIOS = ("follow_up", "eight_big", "trickle")


class Hardening:
    def __init__(self, args):
        self.args = args
        self.build_dir = os.path.abspath(args.build_dir)
        self.processes = bl.Processes()
        self.numbers = bl.NumberSource()
        self.work = tempfile.mkdtemp(prefix="fenk-bench-hard-", dir="/tmp")
        self.processes.add(lambda: shutil.rmtree(self.work, ignore_errors=True))
        self.result = {}

    def run(self):
        self.cluster = bl.PgCluster()
        self.processes.add(self.cluster.stop)
        self.cluster.start()
        log(f"PostgreSQL on 127.0.0.1:{self.cluster.port} (fsync on)")
        self.cluster.make_template()
        for name in self.args.only or SCENARIOS:
            self.result[name] = getattr(self, name)()

    def service(self, name, **options):
        database = self.cluster.copy_database(name)
        return bl.start_service(self.processes, self.cluster.service(database), **options)

    def post_once(self, port, body, *, clients=1, requests=1, timeout):
        """The load client's answer; a time-out is reported as such."""
        try:
            return bl.load_client(self.build_dir, "post", timeout, port=port, body=body, clients=clients,
                                  requests=requests, first_number=self.numbers.take(requests))
        except subprocess.TimeoutExpired:
            return {"ok": 0, "failed": requests, "failures": {f"no answer within {timeout} s": requests}}

    # --- a follow-up with 20,000 attachments --------------------------------

    def follow_up(self):
        server = self.service("bench_follow_up")
        application = bl.write_body(self.work, "application.xml", bl.bench_message())
        number = self.numbers.take(1)
        created = bl.load_client(self.build_dir, "post", 60, port=server.port, body=application, requests=1,
                                 first_number=number)
        if created["ok"] != 1:
            return {"error": f"the application for the follow-up was not stored: {created['failures']}"}
        message = bl.follow_up_message(number, self.args.attachments)
        body = bl.write_body(self.work, "follow-up.xml", message)
        log(f"follow-up with {self.args.attachments} attachments ({len(message) / MB:.1f} MB)")
        return self.measured(server, body, len(message.encode()), clients=1, timeout=self.args.timeout)

    # --- eight concurrent 50 MB applications ---------------------------------

    def eight_big(self):
        message = bl.bench_message(bl.padding(int(self.args.big_mb * MB) - 13000, element_bytes=1000))
        body = bl.write_body(self.work, "big.xml", message)
        body_bytes = os.path.getsize(body)
        # The default limit of body bytes in transit (256 MiB) takes fewer than
        # eight such bodies at once and answers the rest 503; raised to take all
        # eight, the scenario measures the service holding all of them.
        log(f"eight concurrent applications of {len(message) / MB:.1f} MB, default MaxBodyBytesInFlight")
        server = self.service("bench_eight_big_default")
        default = self.measured(server, body, len(message.encode()), clients=8, timeout=self.args.timeout)
        server.stop()
        limit = -(-8 * body_bytes // MIB) * MIB
        log(f"the same with MaxBodyBytesInFlight={limit}")
        server = self.service("bench_eight_big", fenk_server={"MaxBodyBytesInFlight": limit})
        figures = self.measured(server, body, len(message.encode()), clients=8, timeout=self.args.timeout)
        if server.running():
            time.sleep(self.args.settle_seconds)
            figures["rss_settled_kb"] = bl.memory_kb(server.pid)["VmRSS"]
        figures.update(body_bytes=body_bytes, body_limit=limit,
                       default_limit={k: default[k] for k in ("answered_0", "failures", "killed_after")})
        return figures

    def measured(self, server, body, message_bytes, *, clients, timeout):
        """Posts body from `clients` clients at once while watching the RSS."""
        before = bl.memory_kb(server.pid)["VmRSS"]
        bl.reset_peak(server.pid)
        watch = bl.MemoryWatch(server.pid, self.args.memory_limit_mb)
        start = time.monotonic()
        run = self.post_once(server.port, body, clients=clients, requests=clients, timeout=timeout)
        seconds = time.monotonic() - start
        watch.stop()
        figures = {"answered_0": run["ok"], "failed": run["failed"], "failures": run["failures"],
                   "seconds": seconds, "max_ms": run.get("max_ms"), "message_bytes": message_bytes,
                   "rss_before_kb": before, "peak_kb": watch.peak_kb, "killed_after": watch.killed_after}
        if server.running():
            after = bl.memory_kb(server.pid)
            figures.update(rss_after_kb=after["VmRSS"], peak_kb=max(watch.peak_kb, after["VmHWM"]))
        return figures

    # --- slow bodies under a file limit of 1,024 ----------------------------

    def trickle(self):
        # All connections come from loopback, standing for many clients: one
        # address may hold every slot here (MaxConnectionsPerAddress).
        server = self.service("bench_trickle", nofile=1024, fenk_server={"MaxConnectionsPerAddress": 1024})
        body = bl.getversie_body(self.work)
        log(f"{self.args.connections} slow bodies against fenkserver {server.pid} (file limit 1024)")
        run = bl.load_client(self.build_dir, "trickle", self.args.probe_after + self.args.probe_seconds + 60,
                             port=server.port, body=body, connections=self.args.connections, interval=2,
                             probe_after=self.args.probe_after, probe_seconds=self.args.probe_seconds)
        run["alive_after"] = server.running()
        if server.running():
            check = fh.post_soap(server.soap_url, fh.call_envelope("nb_olo_getversie"), bl.GETVERSIE_ACTION,
                                 timeout=10)
            run["answers_after"] = fh.return_text(check) == "3.0.4.3"
        return run


# --- the table ----------------------------------------------------------------

def mib(kb):
    return f"{kb / 1024:,.0f} MiB" if kb is not None else "–"


def answers(figures, expected):
    text = f"{figures['answered_0']} of {expected} answered 0"
    if figures["failures"]:
        text += " (" + ", ".join(f"{n}× {what}" for what, n in figures["failures"].items()) + ")"
    if figures.get("killed_after") is not None:
        text += f"; killed by the bench when its RSS passed the limit, after {figures['killed_after']:.1f} s"
    return text


def table(result, args):
    lines = ["| scenario | measured | target |", "|---|---|---|"]
    f = result.get("follow_up")
    if f and "error" in f:
        lines.append(f"| follow-up, {args.attachments:,} attachments | not measured: {f['error']} | |")
    elif f:
        growth = f["peak_kb"] - f["rss_before_kb"]
        at_least = "at least " if f["killed_after"] is not None else ""
        lines.append(
            f"| follow-up, {args.attachments:,} attachments ({f['message_bytes'] / MB:.1f} MB) | "
            f"{answers(f, 1)}; {f['seconds']:.2f} s; RSS {mib(f['rss_before_kb'])} → peak {mib(f['peak_kb'])} "
            f"({at_least}+{growth / 1024:,.0f} MiB, {at_least}{growth * 1024 / f['message_bytes']:.1f}× the message) | "
            "0 within 2 s, growth ≤ 3× the message |")
    b = result.get("eight_big")
    if b:
        lines.append(
            f"| eight concurrent {b['message_bytes'] / MB:.0f} MB applications, MaxBodyBytesInFlight="
            f"{b['body_limit'] // MIB} MiB (8 bodies) | {answers(b, 8)}; "
            f"{b['seconds']:.1f} s; RSS {mib(b['rss_before_kb'])} → peak {mib(b['peak_kb'])}, "
            f"{args.settle_seconds:.0f} s after the answers {mib(b.get('rss_settled_kb'))} | "
            "peak < 1.5 GB, afterwards < 200 MB |")
        lines.append(f"| the same under the default MaxBodyBytesInFlight (256 MiB) | {answers(b['default_limit'], 8)} "
                     "| |")
    t = result.get("trickle")
    if t:
        probes = (f"getversie from {args.probe_after:.0f} s on: {t['probe_ok']} answered, "
                  f"{t['probe_failed']} failed")
        if t["probe_failures"]:
            probes += " (" + ", ".join(f"{n}× {what}" for what, n in t["probe_failures"].items()) + ")"
        probes += f", p50 {t['probe_p50_ms']:.1f} / p99 {t['probe_p99_ms']:.1f} / max {t['probe_max_ms']:.1f} ms"
        state = "still answers afterwards" if t.get("answers_after") else (
            "alive but not answering afterwards" if t["alive_after"] else "ended")
        lines.append(
            f"| {t['connections']:,} slow bodies (1 byte / 2 s), file limit 1,024 | {probes}; "
            f"{t['opened']} slow connections opened, {t['refused']} refused"
            f"{' (' + t['first_refusal'] + ')' if t['first_refusal'] else ''}, {t['closed_by_server']} "
            f"closed by the host; the host {state} | others answered within 100 ms |")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default="build")
    parser.add_argument("--attachments", type=int, default=20000)
    parser.add_argument("--big-mb", type=float, default=50)
    parser.add_argument("--connections", type=int, default=1200)
    parser.add_argument("--probe-after", type=float, default=15)
    parser.add_argument("--probe-seconds", type=float, default=10)
    parser.add_argument("--settle-seconds", type=float, default=5)
    parser.add_argument("--timeout", type=int, default=120, help="longest wait for a scenario's answers")
    parser.add_argument("--memory-limit-mb", type=int, default=4096)
    parser.add_argument("--only", action="append", choices=SCENARIOS, help="run this scenario (repeatable); all when absent")
    args = parser.parse_args()
    bl.configure(args.build_dir)
    bl.exit_on_signals()
    bench = Hardening(args)
    try:
        bench.run()
    finally:
        bench.processes.stop_all()
    text = table(bench.result, args) + "\n"
    print(text)
    out = os.path.join(args.build_dir, "bench")
    with open(os.path.join(out, "hardening.md"), "w") as f:
        f.write(text)
    with open(os.path.join(out, "hardening.json"), "w") as f:
        json.dump(bench.result, f, indent=1)


if __name__ == "__main__":
    try:
        main()
    except (RuntimeError, subprocess.SubprocessError, OSError) as e:
        print(f"bench-hardening failed: {e}", file=sys.stderr)
        sys.exit(1)
