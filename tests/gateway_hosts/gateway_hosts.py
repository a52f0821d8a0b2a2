"""Gateway hosts sharing their state on one Redis server, under load and faults.

Starts Debian's redis-server (its own configuration, port and folder), a web
server and an SMTP sink on 127.0.0.1, and runs quillo-gateway as a mail
server's pipe runs it: one process per mail, a number at a time, spread over
the hosts (each with its own state folder and configuration), some requests
delivered to two hosts. A run that exits 75 is tried again later, as the mail
server would. Then it checks what the SMTP sink received:

  - every request within its sender's limit is answered exactly once, and no
    other one is answered;
  - a sender past its limit gets one notice in all, whichever hosts it used;
  - no request is left claimed in Redis, none holds counts of a try that
    never ended, and no sender's notice is left unsent.

and prints its figures: requests per second, the largest memory of one
process, and for each fault what it deferred and what it cost.

  gateway_hosts.py GATEWAY load [--requests N] [--senders N] [--hosts N] [--folder]
  gateway_hosts.py GATEWAY redis-restart | kill | disk-full [--requests N]
  gateway_hosts.py GATEWAY bench [--requests N]

kill: gateway processes are killed with SIGKILL at 20 random moments. A
reply part (or notice) the relay took just before a kill, before the gateway
could note it, is sent again by the next try: those are counted and
reported, the only replies allowed twice, at most one a kill. A kill costs
no sender any of its allowance. redis-restart: Redis (configured as the
README tells operators, every write on disk before it is confirmed) is
stopped for 2 s and started again; no reply may go twice. disk-full: the state folder on a small tmpfs that the
test mounts (root only; skipped otherwise) filled up, then freed.

Exits 0 when every check holds, 1 otherwise, 77 when a fault cannot be staged.
"""
import argparse
import collections
import concurrent.futures
import email
import email.utils
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "unit", "gateway"))
import local_servers  # noqa: E402

CONCURRENCY = 20
RETRY_SECONDS = 0.5
GIVE_UP_SECONDS = 240  # a mail still deferred after this fails the run
PREFIX = "quillo-gateway:"
STARTED = []  # every Redis of the run, stopped at its end whatever happens


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Redis:
    """redis-server with a configuration of its own; stopped by its PID."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.port = free_port()
        self.conf = os.path.join(folder, "redis.conf")
        with open(self.conf, "w") as f:
            f.write(f"port {self.port}\nbind 127.0.0.1\ndir {folder}\ndaemonize no\n"
                    f"logfile {folder}/redis.log\nsave \"\"\nappendonly yes\nappendfsync always\n")
        self.process = None
        STARTED.append(self)
        self.start()

    def start(self):
        self.process = subprocess.Popen(["redis-server", self.conf], stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                if self.command("PING") == "PONG":
                    return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("redis-server did not start")

    def stop(self):
        """SIGTERM: Redis writes its append-only file and ends."""
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(timeout=20)

    def command(self, *args):
        out = subprocess.run(["redis-cli", "-h", "127.0.0.1", "-p", str(self.port), *args],
                             capture_output=True, text=True, timeout=10)
        if out.returncode != 0 or out.stdout.startswith("Could not connect"):
            raise OSError(out.stdout + out.stderr)
        return out.stdout.strip()

    def keys(self, pattern):
        return [k for k in self.command("--scan", "--pattern", pattern).splitlines() if k]

    def info(self):
        values = {}
        for line in self.command("INFO", "all").splitlines():
            if ":" in line:
                name, value = line.split(":", 1)
                values[name] = value.strip()
        return values


class Sink:
    """The SMTP sink and the web server, from the gateway tests' servers."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.smtp_port = local_servers.serve_smtp(folder, [])
        self.http_port = local_servers.serve_http()

    def mails(self):
        found = []
        for name in os.listdir(self.folder):
            if name.endswith(".eml"):
                with open(os.path.join(self.folder, name), "rb") as f:
                    found.append(email.message_from_bytes(f.read()))
        return found


def host_config(work, index, sink, redis, folder_backend, limit):
    folder = os.path.join(work, f"host{index}")
    os.makedirs(folder, exist_ok=True)
    state = os.path.join(folder, "state")
    backend = "folder" if folder_backend else f"redis\nRedis=redis://127.0.0.1:{redis.port}/0"
    path = os.path.join(folder, "gateway.ini")
    with open(path, "w") as f:
        f.write(f"""[Gateway]
Address=gateway@quillo.example
[Senders]
Require=any
[State]
Folder={state}
Backend={backend}
StaleClaimMinutes=1
[Limits]
MaxMailsPerSenderPerDay={limit}
MaxMailsPerSenderPerHour={limit}
MaxMailsPerHour=100000
MaxNoticesPerHour=100000
[Network]
AllowLoopback=1
AllowedPorts=any
[Smtp]
Port={sink.smtp_port}
""")
    return {"config": path, "state": state, "log": os.path.join(folder, "gateway.log")}


def request_mails(work, count, senders, http_port, seed):
    """The request mails, their senders drawn with a fifth of the senders
    three times as busy, so that some pass their limit and some do not."""
    rng = random.Random(seed)
    names = [f"user{j}@senders.example" for j in range(senders)]
    weights = [3 if j < max(1, senders // 5) else 1 for j in range(senders)]
    folder = os.path.join(work, "requests")
    os.makedirs(folder, exist_ok=True)
    mails = []
    for i in range(count):
        sender = rng.choices(names, weights)[0]
        path = os.path.join(folder, f"{i}.eml")
        with open(path, "w") as f:
            f.write(f"From: {sender}\r\nTo: gateway@quillo.example\r\nMessage-ID: <request{i}@senders.example>\r\n"
                    f"Subject: request\r\n\r\nPAGE http://127.0.0.1:{http_port}/page.html\r\n")
        mails.append({"id": f"<request{i}@senders.example>", "sender": sender, "path": path})
    return mails


class Runs:
    """Pipe runs of the gateway, CONCURRENCY at a time; a run that exits 75
    or dies of a signal is tried again, as a mail server tries again."""

    def __init__(self, gateway, hosts):
        self.gateway, self.hosts = gateway, hosts
        self.lock = threading.Lock()
        self.running = {}  # pid -> job
        self.exits = collections.Counter()
        self.max_rss_kb = 0
        self.done = 0

    def run_one(self, job):
        host = self.hosts[job["host"]]
        deadline = time.monotonic() + GIVE_UP_SECONDS
        while True:
            with open(job["mail"]["path"], "rb") as mail, open(host["log"] + ".err", "ab") as errors:
                process = subprocess.Popen([self.gateway, "--config", host["config"], "--log", host["log"],
                                            "--sender", job["mail"]["sender"]], stdin=mail, stderr=errors)
            with self.lock:
                self.running[process.pid] = job
            _, status, usage = os.wait4(process.pid, 0)
            process.returncode = 0  # reaped here
            with self.lock:
                del self.running[process.pid]
                self.max_rss_kb = max(self.max_rss_kb, usage.ru_maxrss)
                word = f"signal {os.WTERMSIG(status)}" if os.WIFSIGNALED(status) else str(os.WEXITSTATUS(status))
                self.exits[word] += 1
            if os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0:
                with self.lock:
                    self.done += 1
                return True
            if os.WIFEXITED(status) and os.WEXITSTATUS(status) != 75:
                return False
            if time.monotonic() > deadline:
                return False
            time.sleep(RETRY_SECONDS)

    def run_all(self, jobs):
        with concurrent.futures.ThreadPoolExecutor(CONCURRENCY) as pool:
            return all(pool.map(self.run_one, jobs))

    def kill_one(self, rng):
        with self.lock:
            if not self.running:
                return False
            pid = rng.choice(sorted(self.running))
        try:
            os.kill(pid, signal.SIGKILL)
            return True
        except ProcessLookupError:
            return False


def jobs_of(mails, hosts, seed):
    """Each mail to one host, in turn; one in ten to a second host as well."""
    rng = random.Random(seed + 1)
    jobs = []
    for i, mail in enumerate(mails):
        jobs.append({"mail": mail, "host": i % hosts})
        if hosts > 1 and i % 10 == 3:
            jobs.append({"mail": mail, "host": (i + 1) % hosts})
    rng.shuffle(jobs)
    return jobs


def check_replies(sink, mails, limit):
    """What the SMTP sink got against what each sender may have; returns
    (problems, replies sent twice)."""
    problems = []
    answers = collections.Counter()   # request id -> answering mails
    reply_ids = collections.Counter()  # a reply's Message-ID -> copies
    notices = collections.Counter()   # sender -> notices of a limit
    for mail in sink.mails():
        message_id = mail.get("Message-ID", "")
        reply_ids[message_id] += 1
        if reply_ids[message_id] > 1:
            continue
        if ".limit-" in message_id:
            notices[email.utils.parseaddr(mail.get("To", ""))[1].lower()] += 1
        else:
            answers[mail.get("In-Reply-To", "").strip()] += 1
    twice = sum(n - 1 for n in reply_ids.values() if n > 1)
    by_sender = collections.defaultdict(list)
    for mail in mails:
        by_sender[mail["sender"]].append(mail["id"])
    for sender, ids in sorted(by_sender.items()):
        answered = [i for i in ids if answers[i] > 0]
        if len(answered) != min(len(ids), limit):
            problems.append(f"{sender}: {len(answered)} of {len(ids)} requests answered, its limit is {limit}")
        over = len(ids) > limit
        if notices[sender] != (1 if over else 0):
            problems.append(f"{sender}: {notices[sender]} notices, {'past' if over else 'within'} its limit")
        for i in ids:
            if answers[i] > 1:
                problems.append(f"{i} answered by {answers[i]} different mails")
    return problems, twice


def check_claims(redis):
    """No request left claimed, none holding counts of a try that never
    ended, no notice left to a request that never sent it."""
    if redis is None:
        return []
    problems = []
    for pattern, what in (("claim:*", "left claimed"), ("hold:*", "holding counts")):
        left = redis.keys(PREFIX + pattern)
        if left:
            problems.append(f"{len(left)} request(s) {what} in Redis")
    pending = [k for k in redis.keys(PREFIX + "told-*") if redis.command("GET", k).startswith("notice ")]
    if pending:
        problems.append(f"{len(pending)} notice(s) never marked sent")
    return problems


def stage(args, work, folder_backend=False, hosts=None, limit=None):
    hosts = hosts or args.hosts
    sink = Sink(os.path.join(work, "sink"))
    redis = None if folder_backend else Redis(os.path.join(work, "redis"))
    mails = request_mails(work, args.requests, args.senders, sink.http_port, args.seed)
    counts = sorted(collections.Counter(m["sender"] for m in mails).values())
    limit = limit or counts[len(counts) // 2]
    configs = [host_config(work, i, sink, redis, folder_backend, limit) for i in range(hosts)]
    return sink, redis, mails, configs, limit


def report(title, runs, seconds, mails, problems, twice, extra=""):
    print(f"{title}: {len(mails)} requests, {sum(runs.exits.values())} gateway runs "
          f"(exits: {dict(sorted(runs.exits.items()))}) in {seconds:.1f} s: "
          f"{len(mails) / seconds:.1f} requests/s; largest memory of one process {runs.max_rss_kb / 1024:.1f} MiB; "
          f"replies sent twice: {twice}{extra}")
    for problem in problems[:20]:
        print("  PROBLEM:", problem)
    return 0 if not problems else 1


def finish(sink, redis, mails, limit, twice_allowed=0):
    time.sleep(0.5)  # the sink's last mails written
    problems, twice = check_replies(sink, mails, limit)
    problems += check_claims(redis)
    if twice > twice_allowed:
        problems.append(f"{twice} replies sent twice")
    return problems, twice


def run_load(args, work):
    sink, redis, mails, configs, limit = stage(args, work, folder_backend=args.folder)
    runs = Runs(args.gateway, configs)
    start = time.monotonic()
    ok = runs.run_all(jobs_of(mails, len(configs), args.seed))
    seconds = time.monotonic() - start
    problems, twice = finish(sink, redis, mails, limit)
    if not ok:
        problems.append("a mail was not taken in the end")
    where = "one folder" if args.folder else f"{len(configs)} hosts on one Redis"
    code = report(f"load, {where}, sender limit {limit}", runs, seconds, mails, problems, twice)
    if redis:
        redis.stop()
    return code


def run_redis_restart(args, work):
    sink, redis, mails, configs, limit = stage(args, work)
    runs = Runs(args.gateway, configs)
    jobs = jobs_of(mails, len(configs), args.seed)
    outage = {}

    def break_redis():
        while runs.done < len(mails) // 3:
            time.sleep(0.01)
        redis.stop()
        outage["stopped"] = time.monotonic()
        time.sleep(2)
        redis.start()
        outage["started"] = time.monotonic()

    breaker = threading.Thread(target=break_redis)
    breaker.start()
    start = time.monotonic()
    ok = runs.run_all(jobs)
    seconds = time.monotonic() - start
    breaker.join()
    problems, twice = finish(sink, redis, mails, limit)
    if not ok:
        problems.append("a mail was not taken in the end")
    if runs.exits["75"] == 0:
        problems.append("no mail was deferred while Redis was stopped")
    code = report("Redis stopped for 2 s and started again", runs, seconds, mails, problems, twice,
                  f"; deferred runs: {runs.exits['75']}; all answered {time.monotonic() - outage['started']:.1f} s "
                  "after Redis came back")
    redis.stop()
    return code


def run_kill(args, work):
    sink, redis, mails, configs, limit = stage(args, work)
    runs = Runs(args.gateway, configs)
    rng = random.Random(args.seed + 2)

    def killed():
        with runs.lock:
            return runs.exits["signal 9"]

    def killer():
        # A kill that finds its process already ending does not count:
        # only runs that died of the signal do.
        while killed() < 20 and runs.done < len(mails):
            time.sleep(rng.uniform(0.01, 0.15))
            runs.kill_one(rng)

    thread = threading.Thread(target=killer)
    thread.start()
    start = time.monotonic()
    ok = runs.run_all(jobs_of(mails, len(configs), args.seed))
    seconds = time.monotonic() - start
    thread.join()
    # At most one reply part can be sent twice per kill: the one whose
    # relay answer came just before it.
    problems, twice = finish(sink, redis, mails, limit, twice_allowed=killed())
    if not ok:
        problems.append("a mail was not taken in the end")
    if killed() < 20:
        problems.append(f"only {killed()} runs died of SIGKILL")
    code = report(f"SIGKILL at {killed()} random moments", runs, seconds, mails, problems, twice,
                  " (each at most once, from a kill between the relay's answer and its note)")
    redis.stop()
    return code


def run_disk_full(args, work):
    if os.geteuid() != 0:
        print("disk-full: needs root to mount a small tmpfs; skipped")
        return 77
    sink, redis, mails, configs, limit = stage(args, work, folder_backend=True, hosts=1)
    state = configs[0]["state"]
    os.makedirs(state, mode=0o700, exist_ok=True)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m,mode=0700", "tmpfs", state]).returncode != 0:
        print("disk-full: tmpfs cannot be mounted here; skipped")
        return 77
    try:
        filler = os.path.join(state, "filler")
        fd = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            while os.write(fd, b"\0" * 4096) > 0:
                pass
        except OSError:
            pass
        os.close(fd)
        runs = Runs(args.gateway, configs)
        freed = {}

        def free():
            while runs.exits["75"] < min(20, len(mails)):
                time.sleep(0.01)
            os.unlink(filler)
            freed["at"] = time.monotonic()

        thread = threading.Thread(target=free)
        thread.start()
        start = time.monotonic()
        ok = runs.run_all(jobs_of(mails, 1, args.seed))
        seconds = time.monotonic() - start
        thread.join()
        problems, twice = finish(sink, None, mails, limit)
        if not ok:
            problems.append("a mail was not taken in the end")
        return report("state folder's disk full, then freed", runs, seconds, mails, problems, twice,
                      f"; deferred runs while full: {runs.exits['75']}")
    finally:
        subprocess.run(["umount", state])


def run_bench(args, work):
    """Requests per second of one host on its folder, one host on Redis and
    three hosts on Redis, at the same total concurrency, in one run; no
    sender passes a limit. Redis's share per request comes from its own
    counters: commands and processor time."""
    results = {}
    for name, hosts, folder in (("1 host, folder", 1, True), ("1 host, Redis", 1, False), ("3 hosts, Redis", 3, False)):
        folder_work = os.path.join(work, name.replace(" ", "").replace(",", "-"))
        sink, redis, mails, configs, limit = stage(args, folder_work, folder_backend=folder, hosts=hosts,
                                                   limit=args.requests)
        runs = Runs(args.gateway, configs)
        before = redis.info() if redis else None
        start = time.monotonic()
        ok = runs.run_all([{"mail": m, "host": i % hosts} for i, m in enumerate(mails)])
        seconds = time.monotonic() - start
        problems, _ = finish(sink, redis, mails, limit)
        if not ok or problems:
            print(f"{name}: PROBLEM", (problems or ["a mail was not taken"])[:5])
            return 1
        entry = {"rate": len(mails) / seconds, "rss": runs.max_rss_kb / 1024}
        if redis:
            after = redis.info()
            entry["commands"] = (int(after["total_commands_processed"]) - int(before["total_commands_processed"])) / len(mails)
            cpu = sum(float(after[k]) - float(before[k]) for k in ("used_cpu_user", "used_cpu_sys"))
            entry["redis_cpu_ms"] = 1000 * cpu / len(mails)
            redis.stop()
        results[name] = entry
        print(f"{name}: {entry['rate']:.1f} requests/s, largest process {entry['rss']:.1f} MiB" +
              (f", {entry['commands']:.1f} Redis commands and {entry['redis_cpu_ms']:.3f} ms of Redis's processor "
               "time per request" if redis else ""))
    base = results["1 host, folder"]["rate"]
    for name in ("1 host, Redis", "3 hosts, Redis"):
        ratio = results[name]["rate"] / base
        print(f"{name} / 1 host, folder: {ratio:.2f} (target >= 0.85): {'met' if ratio >= 0.85 else 'NOT met'}")
    one = results["1 host, Redis"]
    redis_capacity = 1000 / one["redis_cpu_ms"] if one["redis_cpu_ms"] > 0 else float("inf")
    print(f"one Redis (one core) serves about {redis_capacity:.0f} requests/s; a host like this one answers "
          f"{one['rate']:.1f} requests/s, so one Redis serves about {redis_capacity / one['rate']:.0f} such hosts")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("gateway")
    parser.add_argument("what", choices=["load", "redis-restart", "kill", "disk-full", "bench"])
    parser.add_argument("--requests", type=int, default=1000)
    parser.add_argument("--senders", type=int, default=50)
    parser.add_argument("--hosts", type=int, default=3)
    parser.add_argument("--folder", action="store_true", help="load: one host on its folder, no Redis")
    parser.add_argument("--seed", type=int, default=47)
    args = parser.parse_args()
    if args.folder:
        args.hosts = 1
    work = tempfile.mkdtemp(prefix="gateway-hosts-")
    try:
        run = {"load": run_load, "redis-restart": run_redis_restart, "kill": run_kill,
               "disk-full": run_disk_full, "bench": run_bench}[args.what]
        code = run(args, work)
    finally:
        for redis in STARTED:
            redis.stop()
        if not os.environ.get("KEEP_WORK"):
            shutil.rmtree(work, ignore_errors=True)
        else:
            print("work folder kept:", work)
    print("1 passed, 0 failed" if code == 0 else ("0 passed, 0 failed, 1 skipped" if code == 77 else "0 passed, 1 failed"))
    sys.exit(code)


if __name__ == "__main__":
    main()
