#!/usr/bin/env python3
"""The replacement of a file under pressure, for one or two builds of zarpo.

  save-race  An editor saves the message (a 6.7 MB one) by mv 0-12 ms after
             the run starts, no fault injected. A save is lost when the run
             ends with 0 and the message holds the old text plus a tagline.
  add-race   The same for --add on an 11 MB tagline file.
  inplace    An editor saves the message in place (open O_TRUNC, write,
             close) 0-4 ms after the run starts. A save is lost when it
             completed before the run ended, the run ended with 0, and the
             message does not hold it; "after_exit" counts the saves that
             waited for the run to end (its lease) and went to the old file.
  kill       SIGKILL at a random moment of a run (the message, then --add),
             then one more run: does it complete (exit 0) and leave nothing
             behind (no ZARPO.$$$ in the current directory, no .zarpo-*)?
  cost       hyperfine of a small run; the 100 MB rewrite on disk against
             dd bs=64K conv=fsync && mv && sync.

Usage: bench/replace_race.py [--rounds N] [--only NAME] ZARPO [ZARPO...]
Each ZARPO is a built binary; it is copied beside its own ZARPO.INI.
"""
import argparse
import json
import os
import random
import shutil
import signal
import subprocess
import tempfile
import time

LINE = "The quick brown fox jumps over the lazy dog, again and again. 0123456789\n"


def message_bytes(size):
    body = LINE * (size // len(LINE))
    return ("Hello\n" + body + "--- Ed\n * Origin: here\n").encode()


class Box:
    def __init__(self, binary, root):
        self.dir = tempfile.mkdtemp(prefix="zarpo-race.", dir=root)
        shutil.copy(binary, os.path.join(self.dir, "zarpo"))
        self.tags = os.path.join(self.dir, "TAGS.TXT")
        with open(os.path.join(self.dir, "ZARPO.INI"), "w") as f:
            f.write("default %s\n" % self.tags)
        with open(self.tags, "w") as f:
            f.write("A tagline\n")
        os.mkdir(os.path.join(self.dir, "msgs"))

    def subject(self, add):
        """The file a run changes, its bytes before, and the run's arguments:
        an 11 MB tagline file for --add, else a 6.7 MB message."""
        if add:
            return (self.tags, b"".join(b"Tagline number %d of the big file\n" % i for i in range(330000)),
                    ["--add", "default", "The new one"])
        return self.path("msgs/MSG.TXT"), message_bytes(6_700_000), ["msgs/MSG.TXT", "net"]

    def path(self, rel):
        return os.path.join(self.dir, rel)

    def start(self, args):
        return subprocess.Popen([self.path("zarpo")] + args, cwd=self.dir, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def leftovers(self):
        names = [n for n in os.listdir(self.path("msgs")) + os.listdir(self.dir) if n.startswith(".zarpo-")]
        if os.path.lexists(self.path("ZARPO.$$$")):
            names.append("ZARPO.$$$")
        return names


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def judge_save(box, target, old, saved, rc, err, before_exit):
    """What became of a save that completed (before the run's exit or not),
    once the run ended with rc; what the run left goes."""
    now = read(target)
    if now == saved:
        if rc == 1 and (b"changed" in err or b"open for writing" in err):
            verdict = "kept_reported"
        else:
            verdict = "kept_unreported" if before_exit else "after_run"
    elif now.startswith(saved[:30]):
        verdict = "before_read"  # the run read the save and tagged it
    elif rc == 0 and now != old:
        verdict = "lost" if before_exit else "after_exit"
    else:
        verdict = "other"
    for n in box.leftovers():
        os.unlink(os.path.join(box.dir if n == "ZARPO.$$$" else os.path.dirname(target), n))
    return verdict


def save_race(binary, root, rounds, add):
    box = Box(binary, root)
    target, old, args = box.subject(add)
    saved = b"Saved by the editor\n" + old[:1000]
    counts = {"lost": 0, "kept_reported": 0, "kept_unreported": 0, "after_run": 0, "before_read": 0, "after_exit": 0,
              "other": 0}
    for _ in range(rounds):
        write(target, old)
        write(box.path("msgs/saved.tmp"), saved)
        delay = random.uniform(0, 0.012)
        p = box.start(args)
        time.sleep(delay)
        os.rename(box.path("msgs/saved.tmp"), target)
        _, err = p.communicate()
        counts[judge_save(box, target, old, saved, p.returncode, err, True)] += 1
    shutil.rmtree(box.dir)
    return counts


def inplace_race(binary, root, rounds):
    box = Box(binary, root)
    target, old, args = box.subject(False)
    saved = b"Saved in place by the editor\n" + old[:1000]
    counts = {"lost": 0, "kept_reported": 0, "kept_unreported": 0, "after_run": 0, "before_read": 0, "after_exit": 0,
              "other": 0}
    for _ in range(rounds):
        write(target, old)
        delay = random.uniform(0, 0.004)
        p = box.start(args)
        time.sleep(delay)
        fd = os.open(target, os.O_WRONLY | os.O_TRUNC)
        os.write(fd, saved)
        os.close(fd)
        before_exit = p.poll() is None
        _, err = p.communicate()
        counts[judge_save(box, target, old, saved, p.returncode, err, before_exit)] += 1
    shutil.rmtree(box.dir)
    return counts


def kill_loop(binary, root, rounds, add):
    box = Box(binary, root)
    target, old, args = box.subject(add)
    write(target, old)
    t0 = time.monotonic()
    box.start(args).wait()
    span = (time.monotonic() - t0) * 1.2
    counts = {"next_ok_clean": 0, "next_failed": 0, "left_after_next": 0, "left_after_kill": 0}
    failures = {}
    for _ in range(rounds):
        write(target, old)
        p = box.start(args)
        time.sleep(random.uniform(0, span))
        p.send_signal(signal.SIGKILL)
        p.wait()
        if box.leftovers():
            counts["left_after_kill"] += 1
        n = box.start(args)
        _, err = n.communicate()
        if n.returncode != 0:
            counts["next_failed"] += 1
            failures[err.decode(errors="replace").strip()] = failures.get(err.decode(errors="replace").strip(), 0) + 1
        elif box.leftovers():
            counts["left_after_next"] += 1
        else:
            counts["next_ok_clean"] += 1
        for name in box.leftovers():  # a hand clean-up, counted above
            os.unlink(os.path.join(box.dir if name == "ZARPO.$$$" else os.path.dirname(target), name))
    shutil.rmtree(box.dir)
    counts["failures"] = failures
    return counts


def cost(binaries, disk, runs):
    out = []
    small = tempfile.mkdtemp(prefix="zarpo-cost.", dir=disk)
    cmds = []
    for i, b in enumerate(binaries):
        d = os.path.join(small, str(i))
        os.mkdir(d)
        shutil.copy(b, os.path.join(d, "zarpo"))
        write(os.path.join(d, "ZARPO.INI"), b"default %s/TAGS.TXT\n" % d.encode())
        write(os.path.join(d, "TAGS.TXT"), b"One\nTwo\nThree\n")
        write(os.path.join(d, "msg.orig"), b"Hello\n\nA short message.\n--- Ed\n")
        cmds.append(d)
    args = ["hyperfine", "-N", "-w", "20", "-r", str(runs), "--export-json", os.path.join(small, "h.json")]
    for d in cmds:
        args += ["--prepare", "cp %s/msg.orig %s/MSG.TXT" % (d, d), "%s/zarpo %s/MSG.TXT net" % (d, d)]
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    for b, r in zip(binaries, json.load(open(os.path.join(small, "h.json")))["results"]):
        out.append("small run %s: mean %.2f ms, sd %.2f, median %.2f" % (b, r["mean"] * 1e3, r["stddev"] * 1e3,
                                                                         r["median"] * 1e3))
    big = os.path.join(small, "big.orig")
    write(big, message_bytes(100_000_000))
    args = ["hyperfine", "-w", "1", "-r", "10", "--export-json", os.path.join(small, "b.json")]
    args += ["--prepare", "cp %s %s/MSG.TXT && sync" % (big, small),
             "cd %s && dd if=MSG.TXT of=COPY bs=64K conv=fsync status=none && mv COPY MSG.TXT && sync" % small]
    for d in cmds:
        args += ["--prepare", "cp %s %s/MSG.TXT && sync" % (big, d), "cd %s && ./zarpo MSG.TXT net" % d]
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    results = json.load(open(os.path.join(small, "b.json")))["results"]
    dd = results[0]["median"]
    out.append("100 MB: dd conv=fsync && mv && sync median %.1f ms" % (dd * 1e3))
    for b, r in zip(binaries, results[1:]):
        out.append("100 MB: %s median %.1f ms = %.2f x dd" % (b, r["median"] * 1e3, r["median"] / dd))
    shutil.rmtree(small)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=300)
    ap.add_argument("--only", choices=["save-race", "add-race", "inplace", "kill", "cost"])
    ap.add_argument("--cost-runs", type=int, default=300)
    ap.add_argument("binaries", nargs="+")
    a = ap.parse_args()
    root = os.environ.get("ZARPO_BENCH_TMPFS", "/dev/shm")
    disk = os.environ.get("ZARPO_BENCH_DISK", "/var/tmp")
    for b in a.binaries:
        if a.only in (None, "save-race"):
            print("save-race", b, save_race(os.path.abspath(b), root, a.rounds, False), flush=True)
        if a.only in (None, "add-race"):
            print("add-race", b, save_race(os.path.abspath(b), root, a.rounds, True), flush=True)
        if a.only in (None, "inplace"):
            print("inplace", b, inplace_race(os.path.abspath(b), root, a.rounds), flush=True)
        if a.only in (None, "kill"):
            print("kill message", b, kill_loop(os.path.abspath(b), root, a.rounds, False), flush=True)
            print("kill --add", b, kill_loop(os.path.abspath(b), root, a.rounds, True), flush=True)
    if a.only in (None, "cost"):
        for line in cost([os.path.abspath(b) for b in a.binaries], disk, a.cost_runs):
            print(line, flush=True)


if __name__ == "__main__":
    main()
