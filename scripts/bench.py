#!/usr/bin/env python3
"""Measures zuvimage side by side with the floor it should reach (cat, dd), for scripts/bench.

Each timed interval holds one process alone: a small C harness (bench-run.c) takes the monotonic
clock, posix_spawns the command, waits for it with wait4 and takes the clock again; its peak
memory is the ru_maxrss that wait4 gives. Everything a run needs (removing the last
output, remounting a cold file system, putting another image on the card) is done before the
clock starts. The tool and its floor run in turn, the one that starts changing each round, so
that both see the same machine; each line gives their medians, the ratio of the medians and the
spread of the ratios of the rounds (lowest to highest).

Usage: bench.py ZUVIMAGE   (RUNS, BENCH_DIR, BENCH_DISK_DIR and BENCH_CASES from the environment;
BENCH_CASES, words separated by commas, runs only the cases whose label holds one of them)
"""
import os
import statistics
import subprocess
import sys
import tempfile

MIB = 1 << 20


HARNESS = None  # bench-run, built by main
CASES = [w for w in os.environ.get("BENCH_CASES", "").split(",") if w]


def wanted(label):
    return not CASES or any(w in label for w in CASES)


def spawn(argv, stdout=None):
    """Runs argv once through the harness, its stdout into the file `stdout` (else /dev/null):
    (nanoseconds, peak KiB, exit status)."""
    result = subprocess.run([HARNESS, stdout or "-", *argv], check=True, capture_output=True,
                            text=True).stdout.split()
    return int(result[0]), int(result[1]), int(result[2])


def run(cmd, failures, label):
    """cmd: (argv, stdout path or None); a failure is noted in `failures`."""
    ns, kib, code = spawn(cmd[0], cmd[1])
    if code != 0:
        failures.append(f"{label}: {' '.join(cmd[0][:3])}... exited with {code}")
    return ns, kib


class Case:
    def __init__(self, label, goal, ours, floor, floor_name, before=None, runs=None):
        self.label, self.goal, self.ours, self.floor = label, goal, ours, floor
        self.floor_name, self.before, self.runs = floor_name, before or (lambda: None), runs


def measure(case, runs, results):
    """The peak memory of the tool's runs; 0 for a case BENCH_CASES leaves out."""
    if not wanted(case.label):
        return 0
    failures = []
    case.before()
    run(case.ours, failures, case.label)  # once each, untimed: warm what is to be warm
    case.before()
    run(case.floor, failures, case.label)
    ours, floor, peaks = [], [], []
    for i in range(case.runs or runs):
        order = [(case.ours, ours), (case.floor, floor)]
        if i % 2:
            order.reverse()
        for cmd, times in order:
            case.before()
            ns, kib = run(cmd, failures, case.label)
            times.append(ns)
            if cmd is case.ours:
                peaks.append(kib)
    if failures:
        sys.exit("bench: " + failures[0])
    zm, fm = statistics.median(ours), statistics.median(floor)
    ratios = sorted(z / f for z, f in zip(ours, floor))
    ratio = zm / fm
    verdict = "ok" if case.goal is None or ratio <= case.goal else "MISSED"
    goal = f"goal <= {case.goal:.2f}" if case.goal else "no goal"
    print(f"{case.label:<34} zuvimage {zm / 1e6:8.1f} ms  {case.floor_name:<8} {fm / 1e6:8.1f} ms"
          f"  ratio {ratio:.2f} (rounds {ratios[0]:.2f}-{ratios[-1]:.2f}; {goal}) {verdict}",
          flush=True)
    results.append((case.label, zm, fm, case.floor_name, ratio, ratios[0], ratios[-1], case.goal,
                    max(peaks)))
    return max(peaks)


def sh(*argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def out(*argv):
    return subprocess.run(argv, check=True, capture_output=True, text=True).stdout.strip()


def make_set(folder, count, size):
    os.makedirs(folder, exist_ok=True)
    files = []
    with open("/dev/urandom", "rb") as random:
        for i in range(count):
            path = os.path.join(folder, f"f{i:04d}.prg")
            with open(path, "wb") as f:
                f.write(random.read(size))
            files.append(path)
    return files


def make_disks(folder, count, programs, size):
    """`count` D64 disk images written by cc1541, each holding `programs` programs of `size`
    bytes; none where cc1541 is missing."""
    os.makedirs(folder, exist_ok=True)
    sources = make_set(os.path.join(folder, "programs"), programs, size)
    disks = []
    for i in range(count):
        disk = os.path.join(folder, f"disk{i:03d}.d64")
        argv = ["cc1541", "-q"]
        for n, program in enumerate(sources):
            argv += ["-f", f"game {i} {n}", "-w", program]
        try:
            sh(*argv, disk)
        except (OSError, subprocess.CalledProcessError):
            return []
        disks.append(disk)
    return disks


def remove(path):
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


def device_number(device):
    st = os.stat(device)
    return f"{os.major(st.st_rdev)}:{os.minor(st.st_rdev)}"


class Throttle:
    """A blkio cgroup that limits each of its devices' reads and writes on its own; this process
    joins it only while a throttled case runs, so that preparing a run goes at full speed."""

    ROOT = "/sys/fs/cgroup/blkio"

    def __init__(self, devices, read_bps, write_bps):
        self.path = None
        if not os.path.exists(os.path.join(self.ROOT, "blkio.throttle.write_bps_device")):
            return
        path = os.path.join(self.ROOT, f"zuvbench.{os.getpid()}")
        os.mkdir(path)
        self.path = path
        for device in devices:
            number = device_number(device)
            with open(os.path.join(path, "blkio.throttle.read_bps_device"), "w") as f:
                f.write(f"{number} {read_bps}")
            with open(os.path.join(path, "blkio.throttle.write_bps_device"), "w") as f:
                f.write(f"{number} {write_bps}")

    def join(self):
        with open(os.path.join(self.path, "cgroup.procs"), "w") as f:
            f.write(str(os.getpid()))

    def leave(self):
        with open(os.path.join(self.ROOT, "cgroup.procs"), "w") as f:
            f.write(str(os.getpid()))

    def remove(self):
        if self.path:
            self.leave()
            os.rmdir(self.path)


def cold(zuvimage, disk, image, copy, runs, results, loops, mounts):
    """The cold cases: the sources on a file system of their own on a loop device that reads its
    file past the host's cache, mounted anew before each run so that nothing of it is cached."""
    fs_file = os.path.join(disk, "sources.ext4")
    sh("truncate", "-s", "400M", fs_file)
    sh("mkfs.ext4", "-q", "-F", fs_file)
    fs_loop = out("losetup", "-f", "--show", "--direct-io=on", fs_file)
    loops.append(fs_loop)
    point = os.path.join(disk, "mnt")
    os.mkdir(point)
    sh("mount", fs_loop, point)
    mounts.append(point)
    cold_sets = {16 * MIB: make_set(os.path.join(point, "big"), 16, 16 * MIB),
                 MIB: make_set(os.path.join(point, "mid"), 16, MIB)}
    sh("sync")

    def remount():
        remove(image)
        remove(copy)
        sh("umount", point)
        sh("blockdev", "--flushbufs", fs_loop)
        sh("mount", fs_loop, point)

    for size, label in ((MIB, "cold 16 x 1 MiB"), (16 * MIB, "cold 16 x 16 MiB")):
        files = cold_sets[size]
        measure(Case(label, 1.05, ([zuvimage, "build", "-o", image, *files], None),
                     (["/bin/cat", *files], copy), "cat", before=remount), runs, results)
    sh("umount", point)
    mounts.remove(point)


def main():
    global HARNESS
    zuvimage = sys.argv[1]
    runs = int(os.environ.get("RUNS", "11"))
    base = tempfile.mkdtemp(prefix="zuvbench.", dir=os.environ.get("BENCH_DIR", "/dev/shm"))
    disk = tempfile.mkdtemp(prefix="zuvbench.",
                            dir=os.environ.get("BENCH_DISK_DIR", "/var/tmp"))
    root = os.geteuid() == 0
    # The tool records each image it saves and card it writes in its catalogue: one of the
    # run's own on the disk, as a user's is in the home folder, never the user's.
    os.environ["XDG_DATA_HOME"] = os.path.join(disk, "data")
    HARNESS = os.path.join(base, "bench-run")
    sh("cc", "-O2", "-o", HARNESS, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                "bench-run.c"))
    loops, mounts, throttle = [], [], None
    results, peaks = [], {}
    try:
        print(f"tmpfs: {base}; disk: {disk}; {runs} rounds a case (fewer for the slow ones)",
              flush=True)
        image = os.path.join(base, "out.zuv")
        copy = os.path.join(base, "out.bin")

        def warm(label, files, goal=1.15):
            return Case(label, goal, ([zuvimage, "build", "-o", image, *files], None),
                        (["/bin/cat", *files], copy), "cat",
                        before=lambda: (remove(image), remove(copy)))

        for folder, count, size, label in (("small1k", 544, 1024, "warm 544 x 1 KiB"),
                                           ("small8k", 500, 8192, "warm 500 x 8 KiB"),
                                           ("mid", 16, MIB, "warm 16 x 1 MiB")):
            peaks[label] = measure(warm(label, make_set(os.path.join(base, folder), count, size)),
                                   runs, results)
        large = make_set(os.path.join(base, "large"), 16, 16 * MIB)
        # Files this large are copied by the kernel from file to file (copy_file_range), as
        # cat copies them: the goal is a build faster than cat.
        peaks["warm 16 x 16 MiB"] = measure(warm("warm 16 x 16 MiB", large, 0.90), runs, results)

        if wanted("unpack 200 D64"):
            disks = make_disks(os.path.join(base, "disks"), 200, 2, 40 * 1024)
            if disks:
                measure(Case("unpack 200 D64 disks", 1.3,
                             ([zuvimage, "build", "--unpack", "-o", image, *disks], None),
                             (["/bin/cat", *disks], copy), "cat",
                             before=lambda: (remove(image), remove(copy))), runs, results)
            else:
                print("unpack 200 D64 disks: skipped (cc1541 is not installed)")

        if wanted("tree of 2000"):
            tree = os.path.join(base, "tree")
            folders, programs = [], []
            for i in range(40):
                folder = os.path.join(tree, f"folder{i:02d}")
                programs += make_set(folder, 50, 8192)
                folders.append(folder)
            measure(Case("tree of 2000 in 40 folders", 1.2,
                         ([zuvimage, "build", "-o", image, *folders], None),
                         (["/bin/cat", *programs], copy), "cat",
                         before=lambda: (remove(image), remove(copy))), runs, results)

        if not root:
            print("cold sources and card writes: skipped (they need root for loop devices)")
            return
        cold_labels = ("cold 16 x 1 MiB", "cold 16 x 16 MiB")
        card_labels = ("card write, 16 x 16 MiB", "card write over another image",
                       "throttled, card holds the image", "throttled, card holds another",
                       "throttled, 4 cards at once")
        if not any(wanted(label) for label in (*cold_labels, *card_labels)):
            return
        if any(wanted(label) for label in cold_labels):
            cold(zuvimage, disk, image, copy, runs, results, loops, mounts)
        if not any(wanted(label) for label in card_labels):
            return

        # The card: a loop device over a file on the disk.
        card_file = os.path.join(disk, "card.img")
        sh("truncate", "-s", "512M", card_file)
        card = out("losetup", "-f", "--show", card_file)
        loops.append(card)
        ready = os.path.join(base, "ready.zuv")
        sh(zuvimage, "build", "-o", ready, *large)
        write = [zuvimage, "write", "--yes", "--force", card]
        dd = ["/bin/dd", f"if={ready}", f"of={card}", "bs=1M", "oflag=direct", "conv=fsync"]

        def put_on_card(path):
            return lambda: sh("dd", f"if={path}", f"of={card}", "bs=1M", "oflag=direct",
                              "conv=fsync")

        # A blank card holds nothing to keep: both sides do the same work, the goal's case.
        blank = os.path.join(base, "blank.bin")
        with open(blank, "wb") as f:
            f.write(bytes(MIB))
        peaks["card write, 16 x 16 MiB"] = measure(
            Case("card write, 16 x 16 MiB", 1.05, ([*write, *large], None), (dd, None), "dd",
                 before=put_on_card(blank)), runs, results)
        # A card that holds another image: zuvimage keeps it first (read whole, and compared
        # with the copy kept by the rounds before), which dd, destroying it, does not.
        other_large = os.path.join(base, "other-large.zuv")
        sh(zuvimage, "build", "-o", other_large, *reversed(large))
        measure(Case("card write over another image", None, ([*write, *large], None), (dd, None),
                     "dd", before=put_on_card(other_large)), runs, results)

        # Three more cards, as slow as the first once throttled, for writing several at once.
        more = []
        for n in range(3):
            more_file = os.path.join(disk, f"card{n}.img")
            sh("truncate", "-s", "64M", more_file)
            more.append(out("losetup", "-f", "--show", more_file))
            loops.append(more[-1])

        # Rewriting a card as slow as a real one: 60 MB/s reads, 20 MB/s writes.
        mid = [os.path.join(base, "mid", f) for f in sorted(os.listdir(os.path.join(base, "mid")))]
        ready = os.path.join(base, "ready-mid.zuv")
        other = os.path.join(base, "other.zuv")
        sh(zuvimage, "build", "-o", ready, *mid)
        sh(zuvimage, "build", "-o", other, *large[:2])
        dd = ["/bin/dd", f"if={ready}", f"of={card}", "bs=1M", "oflag=direct", "conv=fsync"]
        changed = ([*write, "--changed-only", *mid], None)
        throttle = Throttle([card, *more], 60_000_000, 20_000_000)
        if not throttle.path:
            print("throttled card: skipped (no blkio cgroup here)")
            return
        slow = max(3, runs // 2)

        def card_holds(path):
            def put():
                throttle.leave()
                sh("dd", f"if={path}", f"of={card}", "bs=1M", "oflag=direct", "conv=fsync")
                throttle.join()
            return put

        throttle.join()
        measure(Case("throttled, card holds the image", 0.40, changed, (dd, None), "dd",
                     before=card_holds(ready), runs=slow), runs, results)
        measure(Case("throttled, card holds another", 1.40, changed, (dd, None), "dd",
                     before=card_holds(other), runs=slow), runs, results)
        # Four cards at once take about as long as one: against the same write to one card.
        to = [word for device in (card, *more) for word in ("--to", device)]
        measure(Case("throttled, 4 cards at once", 1.30,
                     ([zuvimage, "write", "--yes", "--force", *to, *mid], None),
                     ([zuvimage, "write", "--yes", "--force", "--to", card, *mid], None), "1 card",
                     runs=slow), runs, results)
        throttle.leave()
        if not wanted("throttled, card holds"):
            return
        with open(card, "rb") as f:
            if f.read(os.path.getsize(ready)) != open(ready, "rb").read():
                sys.exit("bench: the card does not hold the image after --changed-only")
    finally:
        build = max((v for k, v in peaks.items() if k.startswith("warm")), default=0)
        if build:
            print(f"{'build peak memory':<34} {build / 1024:.1f} MiB (goal < 4 MiB) "
                  f"{'ok' if build < 4096 else 'MISSED'}")
        if peaks.get("card write, 16 x 16 MiB"):
            print(f"{'card write peak memory':<34} {peaks['card write, 16 x 16 MiB'] / 1024:.1f} MiB")
        if throttle:
            throttle.remove()
        for point in mounts:
            subprocess.run(["umount", point])
        for loop in loops:
            subprocess.run(["losetup", "-d", loop])
        subprocess.run(["rm", "-rf", base, disk])


if __name__ == "__main__":
    main()
