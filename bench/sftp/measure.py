# Called by bench/sftp/run: makes the file, runs both clients and prints the table.
import json, os, subprocess, sys, tempfile, time

runner, remote_dir, local_dir, size_mib = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
env = os.environ
host, port = env["OSTREL_SSH_HOST"], env["OSTREL_SSH_PORT"]
user, key_path = env["OSTREL_SSH_KEY_USER"], env["OSTREL_SSH_KEY_OPENSSH"]
source = os.path.join(local_dir, "source.bin")
with open(source, "wb") as f:
    for _ in range(size_mib):
        f.write(os.urandom(1 << 20))
size = size_mib << 20

def openssh(batch_line):
    batch = os.path.join(local_dir, "batch")
    with open(batch, "w") as f:
        f.write(batch_line + "\n")
    stats = os.path.join(local_dir, "time.log")
    start = time.monotonic()
    subprocess.run(["/usr/bin/time", "-v", "-o", stats, "sftp", "-q", "-b", batch, "-i", key_path,
                    "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                    "-P", port, f"{user}@{host}"], check=True, stdout=subprocess.DEVNULL)
    secs = time.monotonic() - start
    rss = next(int(l.split(":")[1]) for l in open(stats) if "Maximum resident set size" in l)
    return secs, rss

class Runner:
    def __init__(self):
        data = tempfile.mkdtemp(dir=local_dir)  # its own known_hosts.json
        self.p = subprocess.Popen([runner], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                  env={**env, "XDG_DATA_HOME": data})
        self.n = 0
    def call(self, cmd, args):
        self.n += 1
        self.p.stdin.write(json.dumps({"id": self.n, "cmd": cmd, "args": args}) + "\n")
        self.p.stdin.flush()
        start = time.monotonic()
        for line in self.p.stdout:
            answer = json.loads(line)
            if answer.get("id") == self.n:
                if not answer["ok"]:
                    sys.exit(f"bench: {cmd} failed: {answer['error']}")
                return time.monotonic() - start
        sys.exit("bench: the command runner ended early")
    def peak_kib(self):
        for l in open(f"/proc/{self.p.pid}/status"):
            if l.startswith("VmHWM:"):
                return int(l.split()[1])
    def close(self):
        self.p.stdin.close()
        self.p.wait()

r = Runner()
r.call("sftp_connect", {"sessionId": "b", "host": host, "port": int(port), "username": user,
                        "password": None, "privateKey": open(key_path).read()})
ours_up = r.call("sftp_upload", {"sessionId": "b", "localPath": source, "remotePath": remote_dir + "/ours.bin"})
ours_down = r.call("sftp_download", {"sessionId": "b", "remotePath": remote_dir + "/ours.bin",
                                     "localPath": local_dir + "/ours-back.bin"})
ours_kib = r.peak_kib()
r.close()
theirs_up, up_kib = openssh(f'put "{source}" "{remote_dir}/theirs.bin"')
theirs_down, down_kib = openssh(f'get "{remote_dir}/theirs.bin" "{local_dir}/theirs-back.bin"')
for name in ("ours-back.bin", "theirs-back.bin"):
    if os.path.getsize(os.path.join(local_dir, name)) != size:
        sys.exit(f"bench: {name} has the wrong size")

mib = size / (1 << 20)
print(f"sftp bench: {size_mib} MiB over loopback")
print(f"{'':10}{'ours MiB/s':>12}{'OpenSSH MiB/s':>15}{'ratio':>8}")
for label, ours, theirs in (("upload", ours_up, theirs_up), ("download", ours_down, theirs_down)):
    print(f"{label:10}{mib / ours:12.1f}{mib / theirs:15.1f}{theirs / ours:8.2f}")
print(f"peak memory: command runner {ours_kib / 1024:.1f} MiB (whole run), "
      f"OpenSSH sftp {max(up_kib, down_kib) / 1024:.1f} MiB")
