"""The Python package beside what a Python user would call instead. Not a test:
it prints figures.

  1. mpaframe.info over 2,000 files of 1 to 5 minutes, from page cache, one
     after the other and with scan(jobs=N), against mutagen.File(path).info.length
     and ffprobe in a subprocess, with how far each is from the exact length;
  2. mpaframe.info over one 60-minute file against the tool, `mpaframe --json`;
  3. the peak resident memory of mpaframe.info over a 4 GiB stream, from a path
     and from a file object, beside that of a call on a small file.

The streams are made once and kept under build/python-bench/ (about 3.5 GB):
lame encodes slices of sox's noise, in four kinds (44.1 kHz stereo VBR -V5
and CBR 128 kbit/s, 22.05 kHz mono VBR -V7, 32 kHz mono CBR 64 kbit/s), each
with an ID3v2 tag; the 60-minute file is lame -V2; the 4 GiB stream repeats a
fixture's frames.

  build/python-venv/bin/python -P bench/python_bench.py [--tool PATH] [--jobs N]
      [--rounds N] [--ffprobe-files N]
"""

import argparse
import concurrent.futures
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

import mpaframe

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CACHE = os.path.join(ROOT, "build", "python-bench")
CORPUS_VERSION = "1"  # raise when the corpus's recipe changes

# (name, sampling rate, channels, lame options)
KINDS = [
    ("v5-44k-stereo", 44100, 2, ["-V", "5"]),
    ("cbr128-44k-stereo", 44100, 2, ["-b", "128"]),
    ("v7-22k-mono", 22050, 1, ["-V", "7"]),
    ("cbr64-32k-mono", 32000, 1, ["-b", "64"]),
]


def noise(rate, channels, seconds, path):
    """Raw 16-bit PCM of pink noise with a tremolo, from sox, made once."""
    if not os.path.exists(path):
        subprocess.run(["sox", "-n", "-r", str(rate), "-c", str(channels), "-b", "16", "-t",
                        "raw", path + ".part", "synth", str(seconds), "pinknoise", "vol", "0.3",
                        "tremolo", "2.5", "40"], check=True)
        os.rename(path + ".part", path)
    return path


def encode(pcm, rate, channels, options, out, title=None):
    command = ["lame", "--silent", "-r", "-s", "%g" % (rate / 1000), "--bitwidth", "16",
               "--signed", "--little-endian", "-m", "j" if channels == 2 else "m", "-q", "7",
               *options]
    if title:
        command += ["--add-id3v2", "--tt", title, "--ta", "mpaframe bench"]
    subprocess.run(command + ["-", out + ".part"], input=pcm, check=True,
                   stderr=subprocess.DEVNULL)
    os.rename(out + ".part", out)


def corpus(count, jobs):
    """count files of 1 to 5 minutes, made once."""
    folder = os.path.join(CACHE, "corpus-%s-%d" % (CORPUS_VERSION, count))
    done = os.path.join(folder, "done")
    paths = [os.path.join(folder, "%04d.mp3" % i) for i in range(count)]
    if os.path.exists(done):
        return paths
    os.makedirs(folder, exist_ok=True)
    sources = {}
    for name, rate, channels, _ in KINDS:
        path = noise(rate, channels, 600, os.path.join(CACHE, "noise-%s.raw" % name))
        with open(path, "rb") as f:
            sources[name] = f.read()
    rng = random.Random(2026)
    work = []
    for i, path in enumerate(paths):
        name, rate, channels, options = KINDS[i % len(KINDS)]
        frame = 2 * channels
        seconds = rng.uniform(60, 300)
        start = rng.randrange(0, int((600 - seconds) * rate)) * frame
        length = int(seconds * rate) * frame
        work.append((name, start, length, rate, channels, options, path, i))
    print("making %d files under %s (once)..." % (count, folder), flush=True)

    def make(item):
        name, start, length, rate, channels, options, path, i = item
        if not os.path.exists(path):
            pcm = sources[name][start:start + length]
            encode(pcm, rate, channels, options, path, title="clip %d" % i)

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        list(pool.map(make, work))
    open(done, "w").close()
    return paths


def long_file():
    path = os.path.join(CACHE, "v2-60min.mp3")
    if not os.path.exists(path):
        print("making a 60-minute file (once)...", flush=True)
        pcm = noise(44100, 2, 3600, os.path.join(CACHE, "noise-60min.raw"))
        with open(pcm, "rb") as f:
            encode(f.read(), 44100, 2, ["-V", "2"], path)
        os.unlink(pcm)
    return path


def huge_stream():
    """A stream of 4 GiB and more: a CBR fixture's frames over and over."""
    path = os.path.join(CACHE, "repeated-4GiB.mp3")
    if not os.path.exists(path):
        print("making a 4 GiB stream (once)...", flush=True)
        with open(os.path.join(ROOT, "tests", "fixtures", "l3-notag-44100.mp3"), "rb") as f:
            block = f.read() * 64
        with open(path + ".part", "wb") as out:
            while out.tell() < (4 << 30):
                out.write(block)
        os.rename(path + ".part", path)
    return path


def warm(paths):
    for path in paths:
        with open(path, "rb") as f:
            while f.read(1 << 20):
                pass


def best_of(rounds, work):
    times = []
    result = None
    for _ in range(rounds):
        start = time.perf_counter()
        result = work()
        times.append(time.perf_counter() - start)
    return min(times), statistics.median(times), result


def ffprobe_length(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                          "csv=p=0", path], stdout=subprocess.PIPE, check=True)
    return float(out.stdout)


def errors_ms(lengths, exact):
    """Per file |length - exact| in milliseconds: median, largest, and how many
    are within 1.5 ms."""
    errors = [abs(a - b) * 1000 for a, b in zip(lengths, exact)]
    return (statistics.median(errors), max(errors), sum(e <= 1.5 for e in errors), len(errors))


def many_files(args):
    paths = corpus(2000, args.jobs)
    size = sum(os.path.getsize(p) for p in paths)
    warm(paths)
    rows = []
    best, median, infos = best_of(args.rounds, lambda: [mpaframe.info(p) for p in paths])
    exact = [i.samples / i.sample_rate for i in infos]
    print("\n1. %d files, %.2f GB, %.2f to %.2f minutes, from page cache"
          % (len(paths), size / 1e9, min(exact) / 60, max(exact) / 60))
    rows.append(("mpaframe.info, one thread", best, median, None))
    best, median, _ = best_of(args.rounds, lambda: mpaframe.scan(paths, jobs=args.jobs))
    rows.append(("mpaframe.scan(jobs=%d)" % args.jobs, best, median, None))
    try:
        import mutagen
        best, median, lengths = best_of(
            args.rounds, lambda: [mutagen.File(p).info.length for p in paths])
        rows.append(("mutagen.File(path).info.length", best, median, errors_ms(lengths, exact)))
    except ImportError:
        print("   (mutagen is not installed: python3-mutagen)")
    if shutil.which("ffprobe"):
        some = paths[:args.ffprobe_files]
        best, median, lengths = best_of(1, lambda: [ffprobe_length(p) for p in some])
        scale = len(paths) / len(some)
        rows.append(("ffprobe in a subprocess%s" % ("" if len(some) == len(paths) else
                                                   " (%d files, scaled)" % len(some)),
                     best * scale, median * scale, errors_ms(lengths, exact[:len(some)])))
    print("   %-44s %9s %9s %11s   %s" % ("", "best s", "median s", "per file", "off the exact"
                                          " length: median, largest, within 1.5 ms"))
    for name, best, median, error in rows:
        off = "" if error is None else "%.2f ms, %.2f ms, %d of %d" % error
        print("   %-44s %9.3f %9.3f %9.0f us  %s" % (name, best, median,
                                                      best / len(paths) * 1e6, off))


def one_long_file(args):
    path = long_file()
    warm([path])
    info = mpaframe.info(path)
    print("\n2. one %.1f-minute file, %.1f MB, %d frames" % (
        info.samples / info.sample_rate / 60, os.path.getsize(path) / 1e6, info.frame_count))
    rounds = max(args.rounds, 5)
    best, median, _ = best_of(rounds, lambda: mpaframe.info(path))
    tool_best, tool_median, _ = best_of(rounds, lambda: subprocess.run(
        [args.tool, "--json", path], stdout=subprocess.DEVNULL, check=False))
    print("   mpaframe.info       best %.4f s, median %.4f s" % (best, median))
    print("   mpaframe --json     best %.4f s, median %.4f s" % (tool_best, tool_median))
    print("   ratio (best, median) %.2f, %.2f" % (best / tool_best, median / tool_median))
    best, median, _ = best_of(rounds, lambda: mpaframe.frames(path))
    print("   mpaframe.frames     best %.4f s, median %.4f s" % (best, median))


def peak_of(code):
    """The peak resident memory (KiB) of a child that runs code: VmHWM, its
    memory's own high-water mark (ru_maxrss would carry over the parent's
    from before the exec)."""
    program = ("import mpaframe\n%s\n"
               "print([l.split()[1] for l in open('/proc/self/status')"
               " if l.startswith('VmHWM:')][0])\n" % code)
    out = subprocess.run([sys.executable, "-P", "-c", program], stdout=subprocess.PIPE,
                         check=True)
    return int(out.stdout.split()[-1])


def huge(args):
    path = huge_stream()
    small = os.path.join(ROOT, "samples", "sample.mp3")
    print("\n3. peak resident memory, %.2f GiB stream" % (os.path.getsize(path) / 2**30))
    base = peak_of("mpaframe.info(%r)" % small)
    for name, code in (("path", "i = mpaframe.info(%r)" % path),
                       ("file object", "i = mpaframe.info(open(%r, 'rb'))" % path)):
        start = time.perf_counter()
        peak = peak_of(code + "\nassert i.input_bytes >= 4 << 30 and i.has_audio")
        print("   mpaframe.info(%s): %d KiB (a small file's call: %d KiB), %.1f s"
              % (name, peak, base, time.perf_counter() - start))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tool", default=os.path.join(ROOT, "build", "python", "tools",
                                                       "mpaframe"))
    parser.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--ffprobe-files", type=int, default=2000)
    parser.add_argument("--parts", default="1,2,3")
    args = parser.parse_args()
    os.makedirs(CACHE, exist_ok=True)
    print("mpaframe %s, Python %s, %s, load average %.2f" % (
        mpaframe.__version__, sys.version.split()[0], time.strftime("%Y-%m-%d %H:%M UTC",
                                                                   time.gmtime()),
        os.getloadavg()[0]))
    parts = args.parts.split(",")
    if "1" in parts:
        many_files(args)
    if "2" in parts:
        one_long_file(args)
    if "3" in parts:
        huge(args)


if __name__ == "__main__":
    main()
