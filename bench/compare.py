#!/usr/bin/env python3
"""Measures the engine against its peers, one figure after another, and prints the ratios.

    bench/compare.py [--bin DIR] [--data DIR] [--out DIR] [--threads N] [--only NAME,...] [--skip-4m]

--bin    the build's bin folder, holding olvren-bench and embree-rays (default: build/bin of this tree)
--data   where the test meshes and ray files are kept; missing ones are written with MakeRays.py
         (default: DIR/../bench-data)
--out    where images and distance files go (default: a new temporary folder)
--threads  threads for the "all cores" figures (default 0: as many as the machine has)
--only   a comma-separated choice of: rays, cycles, bidirectional, import, threads
--json   also write the summary to this file, to set a later run beside this one

Figures, with the sizes chosen so that each takes a minute or two on an 8-core machine:
  rays           embree-rays against olvren-bench rays: camera and diffuse-bounce rays, 1 M of each (traced 10
                 and 3 times over), on the
                 980k-triangle and the 4M-triangle height fields of MakeRays.py; the two programs' hits and
                 distances are compared ray by ray.
  cycles         Blender Cycles against olvren-bench render path on bench/cycles/room.obj: 512 x 512, 64 samples,
                 5 bounces, box filter, no adaptive sampling, whole render; the mean brightness of the two images.
  bidirectional  olvren-bench render bidirectional against path on the same room at 64 bounces, 256 x 256, with 4
                 and 64 samples: the time of one sample against one sample (the room's setup is tiny beside both).
  import         peak memory of olvren-bench import against `assimp info` on the 4M-triangle OBJ.
  threads        olvren-bench render path on the room, 512 x 512, 16 samples, 5 bounces, 8 threads against 1: the
                 single thread on each processor in turn and the fastest, against the fastest of three 8-thread runs;
                 and the 8-thread render against eight single-thread renders run at once, one per processor (the
                 machine's own ceiling), in processors' worth.
Wall-clock figures mean little while other work runs: the load average is printed beside each.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOM = os.path.join(HERE, "cycles", "room.obj")
# The camera room.py uses by default.
ROOM_VIEW = ["--eye", "0", "3", "-2.9", "--target", "0", "3", "3", "--up", "0", "1", "0", "--fov", "65"]
FIGURES = ["rays", "cycles", "bidirectional", "import", "threads"]

results = []


def load():
    return "load %.1f %.1f %.1f" % os.getloadavg()


def run(command, cpu=None):
    """Runs command (on processor cpu alone, if given) and returns its standard output; stops the comparison when
    it fails."""
    print("  $ " + ("[cpu %d] " % cpu if cpu is not None else "") + " ".join(command), flush=True)
    pin = (lambda: os.sched_setaffinity(0, {cpu})) if cpu is not None else None
    process = subprocess.run(command, capture_output=True, preexec_fn=pin)
    if process.returncode != 0:
        sys.stderr.write(process.stderr.decode(errors="replace"))
        raise SystemExit("%s exited with %d" % (command[0], process.returncode))
    return process.stdout.decode(errors="replace")


def run_peak(command):
    """Runs command and returns its standard output and the peak resident megabytes of it and its children,
    as the kernel counts them for this one child."""
    print("  $ " + " ".join(command), flush=True)
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        process = subprocess.Popen(command, stdout=out, stderr=err)
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        if process.returncode != 0:
            sys.stderr.write(err.read().decode(errors="replace"))
            raise SystemExit("%s exited with %d" % (command[0], process.returncode))
        return out.read().decode(errors="replace"), (usage.ru_maxrss + 1023) // 1024


def last_line(text, prefix):
    lines = [l for l in text.splitlines() if l.startswith(prefix)]
    if not lines:
        raise SystemExit("no line starting with %r in:\n%s" % (prefix, text))
    return lines[-1]


def number(line, pattern):
    m = re.search(pattern, line)
    if not m:
        raise SystemExit("no %r in %r" % (pattern, line))
    return float(m.group(1))


def record(figure, ours, peer, ratio, unit, target, note=""):
    results.append((figure, ours, peer, ratio, unit, target, note))
    print("  => %s: %.3g x %s%s" % (figure, ratio, unit, (" (" + note + ")") if note else ""), flush=True)


def ensure_data(data, grid, name):
    folder = os.path.join(data, name)
    if all(os.path.exists(os.path.join(folder, f)) for f in ("terrain.obj", "camera.bin", "bounce.bin")):
        return folder
    print("  writing %s (grid %d) ..." % (folder, grid), flush=True)
    subprocess.run([sys.executable, os.path.join(HERE, "olvren-bench", "MakeRays.py"), folder, "--grid", str(grid)], check=True)
    return folder


def figure_rays(a, folders):
    for label, folder in folders:
        mesh = os.path.join(folder, "terrain.obj")
        for kind in ("camera", "bounce"):
            print("rays, %s mesh, %s rays (%s)" % (label, kind, load()), flush=True)
            rays = os.path.join(folder, kind + ".bin")
            # A pass over 1 M camera rays takes tens of milliseconds: enough passes for about a second.
            threads = ["--threads", str(a.threads), "--repeat", "10" if kind == "camera" else "3"]
            ours_file = os.path.join(a.out, "olvren-%s-%s.bin" % (label, kind))
            peer_file = os.path.join(a.out, "embree-%s-%s.bin" % (label, kind))
            ours = last_line(run([a.bench, "rays", mesh, rays, "--distances", ours_file] + threads), "rays:")
            peer = last_line(run([a.embree, mesh, rays, "--distances", peer_file] + threads), "rays:")
            print("    olvren: " + ours + "\n    embree: " + peer)
            same = subprocess.run([sys.executable, os.path.join(HERE, "CompareDistances.py"), ours_file, peer_file],
                                  check=True, capture_output=True, text=True).stdout.strip()
            print("    olvren (A) against embree (B): " + same)
            speed = number(ours, r"([0-9.]+) Mrays/s") / number(peer, r"([0-9.]+) Mrays/s")
            m = re.search(r"only A hits (\d+), only B hits (\d+).*difference ([0-9.e+-]+)", same)
            note = "hits differ on %s rays, largest relative distance difference %s" % (
                int(m.group(1)) + int(m.group(2)), m.group(3)) if m else ""
            target = ">= 0.8" if kind == "camera" else ">= 0.5"
            record("rays %s %s" % (label, kind), number(ours, r"([0-9.]+) Mrays/s"), number(peer, r"([0-9.]+) Mrays/s"),
                   speed, " Embree's speed", target, note)


def room_command(a, renderer, size, spp, depth, threads, out):
    return [a.bench, "render", ROOM, "--out", out, "--renderer", renderer, "--size", str(size), str(size),
            "--spp", str(spp), "--depth", str(depth), "--no-adaptive", "--filter", "box", "--seed", "1234",
            "--threads", str(threads)] + ROOM_VIEW


def render_room(a, renderer, size, spp, depth, threads, name, cpu=None):
    out = os.path.join(a.out, name)
    line = last_line(run(room_command(a, renderer, size, spp, depth, threads, out), cpu), "render:")
    print("    " + line)
    return number(line, r"spp, ([0-9.]+) s"), out


def blender(a, script, words):
    return run([a.blender, "-b", "--factory-startup", "--python", os.path.join(HERE, "cycles", script), "--"] + words)


def figure_cycles(a):
    print("cycles: path tracing the room, 512 x 512, 64 spp, 5 bounces (%s)" % load(), flush=True)
    ours_time, ours_image = render_room(a, "path", 512, 64, 5, a.threads, "olvren-room.exr")
    peer_image = os.path.join(a.out, "cycles-room.exr")
    line = last_line(blender(a, "room.py", ["--size", "512", "512", "--spp", "64", "--bounces", "5", "--threads",
                                           str(a.threads), "--out", peer_image]), "cycles:")
    print("    " + line)
    peer_time = number(line, r"spp, ([0-9.]+) s")
    stats = blender(a, "imagestats.py", [ours_image, peer_image, "--png", os.path.join(a.out, "room-olvren-cycles.png")])
    for l in stats.splitlines():
        if l.startswith(("image ", "A / B", "16x16", "side by side")):
            print("    " + l)
    ratio = re.search(r"luminance ([0-9.]+)$", last_line(stats, "A / B"))
    note = "mean luminance olvren/cycles %s" % ratio.group(1) if ratio else ""
    record("path tracing vs Cycles", ours_time, peer_time, peer_time / ours_time, " Cycles' speed", "> 1", note)


def figure_bidirectional(a):
    print("bidirectional against path, 64 bounces, 256 x 256, 4 and 64 spp (%s)" % load(), flush=True)
    path_time, _ = render_room(a, "path", 256, 64, 64, a.threads, "olvren-path64.exr")
    bd_time, _ = render_room(a, "bidirectional", 256, 4, 64, a.threads, "olvren-bidirectional64.exr")
    per_path, per_bd = path_time / 64, bd_time / 4
    record("bidirectional / path per sample", per_bd, per_path, per_bd / per_path, "", "<= 4")


def figure_import(a, folder):
    mesh = os.path.join(folder, "terrain.obj")
    print("import peak memory, %s (%s)" % (mesh, load()), flush=True)
    ours, ours_peak = run_peak([a.bench, "import", mesh])
    print("    " + last_line(ours, "import:") + " (measured from outside: %d MB)" % ours_peak)
    peer, peer_peak = run_peak([a.assimp, "info", mesh])
    print("    assimp info: peak %d MB" % peer_peak)
    record("import peak memory / assimp info", ours_peak, peer_peak, ours_peak / peer_peak, "", "<= 1.2")


def figure_threads(a):
    # On a virtual machine the processors are not equally fast, nor each one from minute to minute (the host runs
    # other work): one single-thread render says more about where it ran than about the code. So the one thread
    # runs on each processor in turn and the fastest counts; and as the machine's own ceiling, eight
    # single-thread renders run at once, one per processor, sharing nothing: the eight-thread render is also set
    # against their summed speed.
    print("render 8 threads against 1, 512 x 512, 16 spp, 5 bounces (%s)" % load(), flush=True)
    cpus = sorted(os.sched_getaffinity(0))[:8]
    ones = [render_room(a, "path", 512, 16, 5, 1, "olvren-1thread.exr", cpu)[0] for cpu in cpus]
    processes = []
    for cpu in cpus:
        command = room_command(a, "path", 512, 16, 5, 1, os.path.join(a.out, "olvren-alongside-%d.exr" % cpu))
        processes.append(subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                          preexec_fn=lambda cpu=cpu: os.sched_setaffinity(0, {cpu})))
    alongside = []
    for process in processes:
        out = process.communicate()[0].decode(errors="replace")
        if process.returncode != 0:
            raise SystemExit("olvren-bench exited with %d" % process.returncode)
        alongside.append(number(last_line(out, "render:"), r"spp, ([0-9.]+) s"))
    eights = [render_room(a, "path", 512, 16, 5, 8, "olvren-8threads.exr")[0] for _ in range(3)]
    one, eight = min(ones), min(eights)
    note = "1 thread on each processor: %s s; 8 threads: %s s" % (
        ", ".join("%.2f" % t for t in ones), ", ".join("%.2f" % t for t in eights))
    record("render 8 threads / 1", one, eight, one / eight, "", ">= 7.2", note)
    # Renders per second of the eight side by side, and the eight-thread render's share of it, in processors.
    ceiling = sum(1.0 / t for t in alongside)
    note = "8 single-thread renders at once: %s s, %.2f x one alone" % (
        ", ".join("%.2f" % t for t in alongside), ceiling * one)
    record("render 8 threads / 8 renders at once", 1.0 / ceiling, eight, len(cpus) / (eight * ceiling),
           " processors' worth", ">= 7.2", note)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--bin", default=os.path.join(os.path.dirname(HERE), "build", "bin"))
    p.add_argument("--data")
    p.add_argument("--out")
    p.add_argument("--threads", type=int, default=0)
    p.add_argument("--only", default=",".join(FIGURES))
    p.add_argument("--json")
    p.add_argument("--skip-4m", action="store_true", help="rays on the 980k-triangle mesh only; import still needs 4M")
    a = p.parse_args()
    chosen = [f.strip() for f in a.only.split(",") if f.strip()]
    for f in chosen:
        if f not in FIGURES:
            p.error("unknown figure " + f)
    a.bench = os.path.join(a.bin, "olvren-bench")
    a.embree = os.path.join(a.bin, "embree-rays")
    a.blender = shutil.which("blender")
    a.assimp = shutil.which("assimp")
    needs = [("olvren-bench", a.bench)]
    if "rays" in chosen:
        needs.append(("embree-rays (apt-get install libembree-dev, then ninja embree-rays)", a.embree))
    if "cycles" in chosen:
        needs.append(("blender (apt-get install blender)", a.blender))
    if "import" in chosen:
        needs.append(("assimp (apt-get install assimp-utils)", a.assimp))
    for name, path in needs:
        if not path or not os.access(path, os.X_OK):
            raise SystemExit("compare.py: %s is missing (%s)" % (name, path))
    a.data = a.data or os.path.join(os.path.dirname(os.path.abspath(a.bin)), "bench-data")
    a.out = a.out or tempfile.mkdtemp(prefix="olvren-compare-")
    os.makedirs(a.out, exist_ok=True)
    print("compare.py: %s, %d cores, %s, images in %s" % (time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime()),
                                                            os.cpu_count(), load(), a.out), flush=True)

    if "rays" in chosen:
        folders = [("980k", ensure_data(a.data, 700, "980k"))]
        if not a.skip_4m:
            folders.append(("4M", ensure_data(a.data, 1415, "4m")))
        figure_rays(a, folders)
    if "cycles" in chosen:
        figure_cycles(a)
    if "bidirectional" in chosen:
        figure_bidirectional(a)
    if "import" in chosen:
        figure_import(a, ensure_data(a.data, 1415, "4m"))
    if "threads" in chosen:
        figure_threads(a)

    print("\nsummary (%s)" % load())
    print("  %-36s %12s %12s %10s  %s" % ("figure", "olvren", "peer/other", "ratio", "target"))
    for figure, ours, peer, ratio, unit, target, note in results:
        print("  %-36s %12.4g %12.4g %10.3f  %s%s" % (figure, ours, peer, ratio, target, ("  " + note) if note else ""))
    if a.json:
        with open(a.json, "w") as f:
            json.dump({"time": time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime()), "load": os.getloadavg(),
                       "figures": [{"figure": r[0], "olvren": r[1], "other": r[2], "ratio": r[3], "target": r[5],
                                    "note": r[6]} for r in results]}, f, indent=1)
    print("  (rays: Mrays/s, ratio = olvren/Embree; Cycles: seconds, ratio = Cycles time/olvren time; bidirectional: "
          "seconds per sample per pixel; import: MB; threads: seconds, ratio = 1-thread time/8-thread time)")


if __name__ == "__main__":
    main()
