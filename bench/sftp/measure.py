# Called by bench/sftp/run: makes the files, runs our client and OpenSSH's sftp on the same work in
# alternating order, round after round, and prints each round's ratios and their medians.
import json, os, statistics, subprocess, sys, tempfile, time

runner, remote_dir, local_dir = sys.argv[1], sys.argv[2], sys.argv[3]
size_mib, small_count, rounds = int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
env = os.environ
host, port = env["OSTREL_SSH_HOST"], env["OSTREL_SSH_PORT"]
user, key_path = env["OSTREL_SSH_KEY_USER"], env["OSTREL_SSH_KEY_OPENSSH"]
SMALL_SIZE = 2048


def load():
    return open("/proc/loadavg").read().split()[0]


def openssh(batch_lines):
    """Seconds and peak KiB of one sftp run of the batch, login included."""
    batch = os.path.join(local_dir, "batch")
    with open(batch, "w") as f:
        f.write("\n".join(batch_lines) + "\n")
    stats = os.path.join(local_dir, "time.log")
    start = time.monotonic()
    subprocess.run(["/usr/bin/time", "-v", "-o", stats, "sftp", "-q", "-b", batch, "-i", key_path,
                    "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                    "-P", port, f"{user}@{host}"], check=True, stdout=subprocess.DEVNULL)
    secs = time.monotonic() - start
    rss = next(int(l.split(":")[1]) for l in open(stats) if "Maximum resident set size" in l)
    return secs, rss


class Runner:
    """The headless command runner, one process for the whole run."""

    def __init__(self):
        data = tempfile.mkdtemp(dir=local_dir)  # its own known_hosts.json
        self.p = subprocess.Popen([runner], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                  env={**env, "XDG_DATA_HOME": data})
        self.n = 0

    def call(self, cmd, args):
        self.n += 1
        self.p.stdin.write(json.dumps({"id": self.n, "cmd": cmd, "args": args}) + "\n")
        self.p.stdin.flush()
        for line in self.p.stdout:
            answer = json.loads(line)
            if answer.get("id") == self.n:
                if not answer["ok"]:
                    sys.exit(f"bench: {cmd} failed: {answer['error']}")
                return
        sys.exit("bench: the command runner ended early")

    def session(self, sid):
        """Seconds to log in: a session of its own for each timed job, as sftp logs in for each."""
        start = time.monotonic()
        self.call("sftp_connect", {"sessionId": sid, "host": host, "port": int(port), "username": user,
                                   "password": None, "privateKey": open(key_path).read()})
        return time.monotonic() - start

    def timed(self, sid, jobs, in_flight=1):
        """Seconds for the jobs, `in_flight` commands at a time."""
        start = time.monotonic()
        pending, queue = set(), list(jobs)
        while queue or pending:
            while queue and len(pending) < in_flight:
                cmd, args = queue.pop(0)
                self.n += 1
                pending.add(self.n)
                self.p.stdin.write(json.dumps({"id": self.n, "cmd": cmd, "args": {"sessionId": sid, **args}}) + "\n")
            self.p.stdin.flush()
            answer = json.loads(self.p.stdout.readline() or sys.exit("bench: the command runner ended early"))
            if answer.get("id") in pending:
                if not answer["ok"]:
                    sys.exit(f"bench: {answer['cmd']} failed: {answer['error']}")
                pending.discard(answer["id"])
        secs = time.monotonic() - start
        self.call("sftp_close", {"sessionId": sid})
        return secs

    def peak_kib(self):
        for l in open(f"/proc/{self.p.pid}/status"):
            if l.startswith("VmHWM:"):
                return int(l.split()[1])

    def close(self):
        self.p.stdin.close()
        self.p.wait()


def clear(path):
    for name in os.listdir(path):
        os.unlink(os.path.join(path, name))


# The files: one big file, and a folder of small ones on each side.
source = os.path.join(local_dir, "source.bin")
with open(source, "wb") as f:
    for _ in range(size_mib):
        f.write(os.urandom(1 << 20))
small_local = os.path.join(local_dir, "small")
os.mkdir(small_local)
for i in range(small_count):
    with open(os.path.join(small_local, f"f{i:05}.txt"), "wb") as f:
        f.write(os.urandom(SMALL_SIZE))
small_names = sorted(os.listdir(small_local))
up_ours, up_theirs = os.path.join(remote_dir, "up-ours"), os.path.join(remote_dir, "up-theirs")
down_ours, down_theirs = os.path.join(local_dir, "down-ours"), os.path.join(local_dir, "down-theirs")
for d in (up_ours, up_theirs):
    os.mkdir(d)
    os.chown(d, int(subprocess.check_output(["id", "-u", user])), -1)
for d in (down_ours, down_theirs):
    os.mkdir(d)

r = Runner()
IN_FLIGHT = 8
jobs = {
    # name: (ours, theirs by peer name, commands of ours in flight)
    "upload": (lambda sid: [("sftp_upload", {"localPath": source, "remotePath": remote_dir + "/big-ours"})],
               {"put": [f'put "{source}" "{remote_dir}/big-theirs"'],
                "put -f": [f'put -f "{source}" "{remote_dir}/big-theirs"']}),
    "download": (lambda sid: [("sftp_download", {"remotePath": remote_dir + "/big-ours",
                                                  "localPath": local_dir + "/big-back-ours"})],
                 {"get": [f'get "{remote_dir}/big-theirs" "{local_dir}/big-back-theirs"'],
                  "get -f": [f'get -f "{remote_dir}/big-theirs" "{local_dir}/big-back-theirs"']}),
    f"{small_count} small up": (
        lambda sid: [("sftp_upload", {"localPath": os.path.join(small_local, n), "remotePath": up_ours + "/" + n})
                     for n in small_names],
        {"mput": [f'cd "{up_theirs}"', f'lcd "{small_local}"', "mput *"],
         "mput -f": [f'cd "{up_theirs}"', f'lcd "{small_local}"', "mput -f *"]}),
    f"{small_count} small up, {IN_FLIGHT} at once": (
        lambda sid: [("sftp_upload", {"localPath": os.path.join(small_local, n), "remotePath": up_ours + "/" + n})
                     for n in small_names],
        {"mput": [f'cd "{up_theirs}"', f'lcd "{small_local}"', "mput *"]}, IN_FLIGHT),
    f"{small_count} small down": (
        lambda sid: [("sftp_download", {"remotePath": up_ours + "/" + n, "localPath": down_ours + "/" + n})
                     for n in small_names],
        {"mget": [f'cd "{up_ours}"', f'lcd "{down_theirs}"', "mget *"]}),
}

ratios = {(job, peer): [] for job, (_, peers, *_) in jobs.items() for peer in peers}
rates = {}
loads = [load()]
openssh_kib = 0
print(f"sftp bench: {size_mib} MiB file, {small_count} files of {SMALL_SIZE} bytes, {rounds} rounds over loopback, "
      f"load {loads[0]}")
for rnd in range(rounds):
    for job, (ours_jobs, peers, *rest) in jobs.items():
        in_flight = rest[0] if rest else 1
        for peer, batch in peers.items():
            def ours():
                sid = f"b{rnd}"
                login = r.session(sid)
                return login + r.timed(sid, ours_jobs(sid), in_flight)

            def theirs():
                global openssh_kib
                secs, kib = openssh(batch)
                openssh_kib = max(openssh_kib, kib)
                return secs

            first, second = (ours, theirs) if rnd % 2 == 0 else (theirs, ours)
            a, b = first(), second()
            t_ours, t_theirs = (a, b) if rnd % 2 == 0 else (b, a)
            ratios[(job, peer)].append(t_theirs / t_ours)
            rates.setdefault((job, peer), []).append((t_ours, t_theirs))
            if job.endswith("small down"):
                clear(down_ours)
                clear(down_theirs)
    loads.append(load())
    print(f"round {rnd + 1}: " + ", ".join(f"{job} vs {peer} {ratios[(job, peer)][-1]:.2f}"
                                           for (job, peer) in ratios) + f"; load {loads[-1]}")

for name in ("big-back-ours", "big-back-theirs"):
    if os.path.getsize(os.path.join(local_dir, name)) != size_mib << 20:
        sys.exit(f"bench: {name} has the wrong size")
if sorted(os.listdir(up_ours)) != small_names:
    sys.exit("bench: the small files did not all arrive")

print(f"\n{'job':28}{'peer':9}{'ours s':>9}{'peer s':>9}{'ratio (peer time / ours)':>26}")
for (job, peer), values in ratios.items():
    t_ours = statistics.median(t for t, _ in rates[(job, peer)])
    t_theirs = statistics.median(t for _, t in rates[(job, peer)])
    print(f"{job:28}{peer:9}{t_ours:9.2f}{t_theirs:9.2f}{statistics.median(values):10.2f} median, "
          f"{min(values):.2f}–{max(values):.2f}")
print(f"(1.00 is as fast as OpenSSH; above is faster. Big-file rates: MiB/s = {size_mib} / seconds.)")
print(f"load (1-minute average) from {min(loads)} to {max(loads)}; peak memory: command runner "
      f"{r.peak_kib() / 1024:.1f} MiB (whole run), OpenSSH sftp {openssh_kib / 1024:.1f} MiB")
r.close()
