#!/usr/bin/env python3
"""Silent runs of an audio track: stretches over 5 ms where every sample is below -80 dBFS.

usage: silent-runs.py FILE [--skip SECONDS] [--length SECONDS]
Decodes the file's first audio track to mono with ffmpeg, looks from --skip on (for a peer's own
start) up to --length (the track's duration: the decoder keeps the encoder's padding after it),
and prints key=value lines: seconds, runs, silent_seconds, longest_ms.
"""
import array
import subprocess
import sys

args = sys.argv[1:]
path = args.pop(0)
skip, length = 0.0, None
while args:
    key = args.pop(0)
    if key == "--skip":
        skip = float(args.pop(0))
    elif key == "--length":
        length = float(args.pop(0))
raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:a:0", "-ac", "1", "-ar", "48000",
                      "-f", "f32le", "-"], capture_output=True, check=True).stdout
samples = array.array("f")
samples.frombytes(raw)
end = len(samples) if length is None else min(len(samples), int(round(length * 48000)))
runs, start = [], None
for i in range(int(skip * 48000), end + 1):
    quiet = i < end and abs(samples[i]) < 1e-4
    if quiet and start is None:
        start = i
    elif not quiet and start is not None:
        if i - start > 240:
            runs.append((start, i))
        start = None
print(f"seconds={end / 48000:.3f}")
print(f"runs={len(runs)}")
print(f"silent_seconds={sum(e - s for s, e in runs) / 48000:.3f}")
print(f"longest_ms={max((e - s for s, e in runs), default=0) / 48:.1f}")
