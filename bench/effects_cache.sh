#!/usr/bin/env bash
# The resample cache and the reverb, rendered by the real program to a WAV file at
# 44100 Hz with the default SoundFont configuration, on two generated three-minute
# songs: the playback benchmark's dense song (bench/prog_playback_song) and
# bench/prog_dense_song, whose 16 channels each send to the reverb at their own level
# (or, as "one group", all at level 40). CPU seconds (user + system) of each set-up,
# the least of several interleaved runs (the steadiest figure on a shared machine):
#   no cache / cache   -S 0 against the default 2 MB cache  (target: 1.5 times faster),
#                      also written to /dev/null: the render without the file system's
#                      cost of a new 31 MB file, which both set-ups pay alike
#   reverb             -E r, reverb control, cache on      (target: at most 25% over "cache")
#   one group          -E r with every channel at level 40
#   reverb mode        -r: the whole mix through the network
# then the instructions of each under callgrind, which do not vary from run to run, and
# last the two figures, each as a CPU time ratio and as an instruction ratio.
# Usage: bench/effects_cache.sh [build directory, default build] [seconds, default 180] [runs, default 7]
set -euo pipefail
build=${1:-build}
seconds=${2:-180}
runs=${3:-7}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/prog_playback_song" "$work/playback.mid" "$seconds" >/dev/null
"$build/prog_dense_song" "$work/dense.mid" "$seconds" >/dev/null
"$build/prog_dense_song" "$work/dense40.mid" "$seconds" 40 >/dev/null
python3 - "$build/melvanor" "$work" "$seconds" "$runs" <<'PY'
import os, resource, subprocess, sys
program, work, audio, runs = sys.argv[1], sys.argv[2], float(sys.argv[3]), int(sys.argv[4])
song = lambda name: os.path.join(work, name + ".mid")
setups = {
    "playback song, no cache": (["-S", "0"], song("playback")),
    "playback song, cache": ([], song("playback")),
    "no cache, /dev/null": (["-S", "0", "-o", "/dev/null"], song("playback")),
    "cache, /dev/null": (["-o", "/dev/null"], song("playback")),
    "no cache": (["-S", "0"], song("dense")),
    "cache": ([], song("dense")),
    "reverb": (["-E", "r"], song("dense")),
    "one group": (["-E", "r"], song("dense40")),
    "reverb mode": (["-r"], song("dense")),
}
base = [program, "-id", "-Ow", "-s", "44100", "-o", os.path.join(work, "out.wav")]  # a later -o wins
def cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime
def run(command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
times = {name: [] for name in setups}
for _ in range(runs):
    for name, (args, midi) in setups.items():
        before = cpu()
        run(base + args + [midi])
        times[name].append(cpu() - before)
best = {name: min(t) for name, t in times.items()}
median = {name: sorted(t)[len(t) // 2] for name, t in times.items()}
for name in setups:
    print(f"{name:24s} {best[name]:7.3f} CPU s least, {median[name]:7.3f} median  ({audio / best[name]:6.1f}x real time)")
counts = {}
if subprocess.run(["which", "valgrind"], stdout=subprocess.DEVNULL).returncode == 0:
    for name, (args, midi) in setups.items():
        out = os.path.join(work, "callgrind.out")
        run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + base + args + [midi])
        counts[name] = next(int(l.split()[1]) for l in open(out) if l.startswith("summary:"))
        print(f"{name:24s} {counts[name] / 1e9:6.2f} G instructions")

def speedup(table, slow, fast):
    return f"{table[slow] / table[fast]:.2f}x"
def cost(table, name, dry="cache"):
    return f"{100 * (table[name] / table[dry] - 1):+.1f}%"
print()
print("Figure 1, resample cache: the dense song of the playback benchmark with the cache against -S 0 (target >= 1.50x)")
print(f"  CPU time      {speedup(best, 'playback song, no cache', 'playback song, cache')} (least of {runs}), "
      f"{speedup(median, 'playback song, no cache', 'playback song, cache')} (median); "
      f"written to /dev/null {speedup(best, 'no cache, /dev/null', 'cache, /dev/null')}; "
      f"reverb benchmark song {speedup(best, 'no cache', 'cache')}")
if counts:
    print(f"  instructions  {speedup(counts, 'playback song, no cache', 'playback song, cache')}; "
          f"reverb benchmark song {speedup(counts, 'no cache', 'cache')}")
print("Figure 2, reverb control (-E r) with every channel sending, over the dry render (target <= +25%)")
print(f"  CPU time      {cost(best, 'reverb')} sixteen levels (least of {runs}), {cost(median, 'reverb')} (median); "
      f"one level {cost(best, 'one group')}; reverb mode -r {cost(best, 'reverb mode')}")
if counts:
    print(f"  instructions  {cost(counts, 'reverb')} sixteen levels; one level {cost(counts, 'one group')}; "
          f"reverb mode -r {cost(counts, 'reverb mode')} (memset's string instructions count once per element)")
PY
