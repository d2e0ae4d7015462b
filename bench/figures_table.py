#!/usr/bin/env python3
"""The table of every figure that bench/README.md records, from the results of bench/run-all:
Google Benchmark's JSON output (one NAME.json per program) and management_api_wrk.sh's
tab-separated runs (management_api_wrk.tsv).

Usage: bench/figures_table.py RESULTS_DIR
"""

import json
import re
import statistics
import sys
from pathlib import Path

# Parts of Google Benchmark's run names that say how a benchmark ran, not which one it is.
RUN_OPTION = re.compile(r"^(repeats:\d+|iterations:\d+|min_time:[\d.]+s?|manual_time|real_time)$")
TO_NANOSECONDS = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}


class Results:
    def __init__(self, folder):
        self.folder = Path(folder)
        self.programs = {}

    def runs(self, program, benchmark):
        """The runs of one benchmark: its repetitions, or its median when only aggregates were kept."""
        if program not in self.programs:
            path = self.folder / f"{program}.json"
            self.programs[program] = json.loads(path.read_text())["benchmarks"] if path.exists() else []
        found = [run for run in self.programs[program] if self.key(run) == benchmark and not run.get("error_occurred")]
        iterations = [run for run in found if run.get("run_type", "iteration") == "iteration"]
        return iterations or [run for run in found if run.get("aggregate_name") == "median"]

    @staticmethod
    def key(run):
        return "/".join(part for part in run["run_name"].split("/") if not RUN_OPTION.match(part))

    def values(self, program, benchmark, field):
        """The field of every run: "ns" (time per iteration), "ns_per_item", or a counter."""
        values = []
        for run in self.runs(program, benchmark):
            if field == "ns":
                values.append(run["real_time"] * TO_NANOSECONDS[run["time_unit"]])
            elif field == "ns_per_item":
                values.append(1e9 / run["items_per_second"])
            else:
                values.append(run[field])
        return values


def wrk_microseconds(text):
    """wrk's durations ("812.00us", "16.70ms", "1.02s") in microseconds."""
    value, unit = re.fullmatch(r"([\d.]+)([a-z]+)", text).groups()
    return float(value) * {"us": 1, "ms": 1e3, "s": 1e6, "m": 6e7}[unit]


def number(value):
    """Three significant digits (whole numbers whole), thousands separated."""
    if value is None:
        return "n/a"
    if value == 0:
        return "0"
    magnitude = abs(value)
    digits = 0 if magnitude >= 100 or float(value).is_integer() else 1 if magnitude >= 10 else 2 if magnitude >= 1 else 3
    return f"{value:,.{digits}f}"


class Table:
    def __init__(self, results):
        self.results = results
        self.rows = []

    def add(self, figure, values, unit, scale=1.0, below=None, above=None, total=False):
        """A row of the median of the runs (or their sum), with every run when there are several,
        and its target when bench/README.md names one."""
        values = [value / scale for value in values]
        if not values:
            self.rows.append((figure, "missing", unit, self.target(below, above), "no"))
            return
        shown = sum(values) if total else statistics.median(values)
        text = number(shown)
        if len(values) > 1:
            text += " (runs: " + ", ".join(number(value) for value in values) + ")"
        met = ""
        if below is not None:
            met = "yes" if shown < below else "no"
        if above is not None:
            met = "yes" if shown >= above else "no"
        self.rows.append((figure, text, unit, self.target(below, above), met))

    def bench(self, program, benchmark, field, figure, unit, scale=1.0, **target):
        self.add(figure or f"`{benchmark}`", self.results.values(program, benchmark, field), unit, scale, **target)

    @staticmethod
    def target(below, above):
        if below is not None:
            return f"under {number(below)}"
        if above is not None:
            return f"at least {number(above)}"
        return ""

    def text(self, figure, value, unit=""):
        """A row whose value is text, as wrk writes it."""
        self.rows.append((figure, value, unit, "", ""))

    def markdown(self):
        lines = ["| figure | value | unit | target | met |", "|---|---|---|---|---|"]
        lines += ["| " + " | ".join(row) + " |" for row in self.rows]
        return "\n".join(lines)


def event_pipeline(table):
    p = "event_pipeline_bench"
    table.bench(p, "BM_HookedCallToQueuedEvent", "ns", "event pipeline: `BM_HookedCallToQueuedEvent` (median of 5)", "ns per call", below=1000)
    table.bench(p, "BM_PushIntoFullQueue/readers:0", "ns", "event pipeline: `BM_PushIntoFullQueue/readers:0` (median of 5)", "ns per push")
    table.bench(p, "BM_PushIntoFullQueue/readers:2", "ns", "event pipeline: `BM_PushIntoFullQueue/readers:2` (median of 5)", "µs per push", 1e3, below=1)
    for monotonic in (0, 1):
        name = f"BM_GetEventsSinceZero/monotonic:{monotonic}"
        table.bench(p, name, "ns", f"event pipeline: `{name}`", "µs", 1e3)
    for name in ("BM_Utf8ToWide", "BM_WideToUtf8"):
        for ascii in (1, 0):
            bench = f"{name}/ascii:{ascii}"
            table.bench(p, bench, "bytes_per_second", f"event pipeline: `{bench}`", "MB/s", 1e6, above=500)


def lua_lock(table):
    for program, build in (("lua_lock_bench", "our build"), ("lua_lock_bench_debian_lua", "Debian's library, no lock")):
        for name in ("BM_CoreEntry/threads:1", "BM_CoreEntry/threads:4", "BM_GuardedQuery", "BM_LuaCallsC"):
            table.bench(program, name, "ns_per_item", f"Lua lock: `{name}`, {build}", "ns per entry")


def extractors(table):
    p = "extractors_bench"
    for name, args in (("BM_CargoArrived/cargos", (1, 10, 50)), ("BM_SignContractSearch/contracts", (4, 40, 400)),
                       ("BM_AddRaceEvent/players", (1, 8, 32))):
        for arg in args:
            table.bench(p, f"{name}:{arg}", "ns", f"extractors: `{name}:{arg}`", "µs per call", 1e3)


def lua_server(table):
    for size in (0, 1024):
        name = f"BM_DispatchOneRequest/{size}"
        table.bench("lua_dispatch_bench", name, "ns", f"Lua HTTP server: `{name}` (median of 3)", "µs per dispatch", 1e3, below=10)
    p = "lua_server_bench"
    for connections in (8, 64):
        name = f"BM_LuaServerWithWrk/{connections}"
        table.bench(p, name, "req_per_s", f"Lua HTTP server: `{name}`, rate", "requests/s")
        table.bench(p, name, "of_bound", f"Lua HTTP server: `{name}`, rate over the bound of 480/s", "", above=0.95)
        for counter, label in (("latency_avg_ms", "mean"), ("latency_p50_ms", "p50"), ("latency_p99_ms", "p99")):
            table.bench(p, name, counter, f"Lua HTTP server: `{name}`, latency {label}", "ms")
        table.bench(p, name, "non_2xx", f"Lua HTTP server: `{name}`, non-2xx answers", "")
        table.bench(p, name, "socket_errors", f"Lua HTTP server: `{name}`, socket errors", "")


def management_wrk(table, folder):
    path = folder / "management_api_wrk.tsv"
    runs = {}
    for line in path.read_text().splitlines() if path.exists() else []:
        endpoint, server, connections, rate, p50, p90, p99, errors = line.split("\t")
        runs[(endpoint, server, int(connections))] = float(rate)
        figure = f"management server with wrk: {endpoint}, {server}, {connections} connections"
        table.add(f"{figure}, rate", [float(rate)], "requests/s")
        for label, latency in (("p50", p50), ("p90", p90), ("p99", p99)):
            table.add(f"{figure}, latency {label}", [wrk_microseconds(latency)], "µs")
        table.text(f"{figure}, wrk socket errors", errors)
    for endpoint, connections, target in (("/status", 4, 0.7), ("/status", 64, 0.7), ("/events", 4, 0.5), ("/events", 64, 0.35)):
        mod, nginx = runs.get((endpoint, "mod", connections)), runs.get((endpoint, "nginx", connections))
        ratio = [mod / nginx] if mod and nginx else []
        table.add(f"management server with wrk: {endpoint} at {connections} connections, mod's rate over nginx's", ratio, "x",
                  above=target)


def management_bench(table):
    p = "management_api_bench"
    for route in (0, 1):
        name = f"BM_EventsAnswer/route:{route}"
        table.bench(p, name, "ns", f"management server: `{name}` (median of 3)", "µs", 1e3)
    table.bench(p, "BM_EventsAnswer/route:1", "body_bytes", "management server: the `/events` body of 256 cargo-like events", "bytes")
    name = "BM_StreamPushToFrame"
    table.bench(p, name, "p50_us", "event stream, two streams: median, push to frame", "µs", below=200)
    table.bench(p, name, "p99_us", "event stream, two streams: 99th percentile, push to frame", "µs", below=1000)
    table.bench(p, name, "max_us", "event stream, two streams: slowest of 20,000", "ms", 1e3)
    for rate in (10000, 50000, 100000, 0):
        name = f"BM_StreamSustainedRate/per_second:{rate}"
        pushed = f"{rate:,} pushed per second" if rate else "as fast as one thread pushes"
        table.bench(p, name, "items_per_second", f"event stream, two streams, {pushed}: delivered per second to both", "events/s")
        table.add(f"event stream, two streams, {pushed}: gaps (all runs)", table.results.values(p, name, "gaps"), "", total=True)


def hooked_call_under_load(table):
    p = "hooked_call_under_load_bench"
    for clients, streams, label in ((0, 0, "quiet server"), (64, 0, "64 clients saturating /events"),
                                    (64, 2, "64 clients saturating /events, 2 streams open")):
        name = f"BM_HookedCallUnderEventsLoad/clients:{clients}/streams:{streams}"
        for counter, what in (("p50_us", "p50"), ("p99_us", "p99"), ("max_us", "max")):
            table.bench(p, name, counter, f"game thread's hooked call, {label}: {what}", "µs")
        if clients:
            table.bench(p, name, "events_answers_per_s", f"game thread's hooked call, {label}: /events answers", "per second")


def main():
    folder = Path(sys.argv[1])
    table = Table(Results(folder))
    event_pipeline(table)
    lua_lock(table)
    extractors(table)
    lua_server(table)
    management_wrk(table, folder)
    management_bench(table)
    hooked_call_under_load(table)
    print(table.markdown())
    # A figure that did not come out fails the run; a target not met does not.
    return 0 if all(row[1] != "missing" for row in table.rows) else 1


if __name__ == "__main__":
    sys.exit(main())
