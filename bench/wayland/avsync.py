#!/usr/bin/python3
"""A/V alignment of a recording of lumora-bench-flashbeep: finds each white flash in the video
(the first frame whose mean luma jumps above the midpoint between the dark and the white
screen) and each beep in an audio track (the first sample above a quarter of the track's peak
after at least 0.3 s of quiet), pairs every flash with the beep nearest to it and prints, per
event, the offset (flash time minus beep time in the file: positive when the picture is late)
and the gap to the frame before the flash (the flash was painted somewhere inside it), then the
mean, the range and the spread (max - min) of the offsets, and the compositor's pace: the mean
gap before a flash and the median and 95th percentile of all frame intervals.
The flash frame also carries, in a row of blocks at the top, how many milliseconds after the
beep it was painted; taking that off gives the "painted" offset: the flash's paint time in the
file against the beep's, which leaves out how long after the flash the compositor happened to
hand out its next picture (at 20 pictures a second, up to 50 ms).
With --monitor RAW (mono float samples at 48 kHz taken from the same sound output by a plain
client during the take) it also prints the spacing of the beeps in the file's track next to
their spacing in those samples: where they differ the recorder's audio stamps moved.
With --reference LOG (lumora-bench-flashbeep's stdout for the take) it also measures each flash
against when its beep was really heard rather than against the client's live estimate, which
drifts on pipewire-pulse: the beeps sit at fixed positions p of one stream played at the host
timer's pace, so the heard time of p is origin + p/rate with one origin for the whole run. Every
write gives an estimate of that origin (host time + reported latency - written/rate); the run is
cut into one-second bins, each bin's median taken, and the origin is the median of the largest
group of bins that agree within SETTLED_MS (the drift is transient, so the settled level is the
one most of the run sits at). The second row of blocks on the flash names its event, and the
event's live estimate minus origin + p/rate is taken off its offsets ("reference" figures).
Printed about the reference itself: how many bins are settled, the bin medians' range over the
whole run (the live estimate's drift), the settled writes' 5-95 % residual range (its jitter),
the next largest group of bins away from the chosen level (its size, and its origin minus the
chosen one: every reference offset would move by that much with it), and the range of the
correction applied to the paired flashes.
With --origin-ns NS as well (the host time of the file's time 0, which lumora-record prints) the
offset is split in two on the host clock: how late the recorder stamped each beep against when it
was heard ("audio_late"), and how long after the client painted the picture that shows the flash
that picture was stamped ("video_after_paint": the compositor's delay; the paint is the one whose
stamp the picture carries, which is not the flash's first paint when the compositor skipped it).
A pause moves the file against the host clock; the events after a jump of more than
PAUSE_JUMP_MS in heard-minus-stamped time are put back by that jump (a pause cuts both tracks
alike), so their audio_late is measured against the first stretch's.
   avsync.py <movie> [--audio N] [--prefix NAME] [--monitor RAW] [--reference LOG] [--origin-ns NS]
--audio picks the file's N-th audio track (default 0); --prefix names the key=value lines."""
import argparse
import array
import re
import subprocess
import sys

QUIET_SECONDS = 0.3
STAMP_BITS = 12  # as lumora-bench-flashbeep paints them
STAMP_HEIGHT_DIVISOR = 27
PAIR_WINDOW_SECONDS = 0.5
SETTLED_MS = 4.0  # the bin medians of a settled stream stay well inside this
PAUSE_JUMP_MS = 100.0  # far beyond any stamp error, far below any pause the bench makes


def video_frames(movie):
    """(pts seconds, mean luma, stamp blocks' lumas, index blocks' lumas) for every decoded frame,
    in presentation order."""
    run = subprocess.run(
        ["ffmpeg", "-hide_banner", "-nostats", "-i", movie, "-map", "0:v:0", "-vf",
         f"showinfo,crop=iw:trunc(ih/{STAMP_HEIGHT_DIVISOR})*2:0:0,scale={STAMP_BITS}:2:flags=area,format=gray",
         "-fps_mode", "passthrough", "-f", "rawvideo", "-"], capture_output=True, check=True)
    log = run.stderr.decode(errors="replace")
    frames = []
    size = 2 * STAMP_BITS
    for i, m in enumerate(re.finditer(r"pts_time:\s*(-?[0-9.e+-]+).*?mean:\[(\d+)", log)):
        blocks = run.stdout[i * size:(i + 1) * size]
        frames.append((float(m.group(1)), int(m.group(2)), blocks[:STAMP_BITS], blocks[STAMP_BITS:]))
    frames.sort()
    return frames


def stamp_ms(blocks):
    value = 0
    for b in blocks:
        value = value * 2 + (1 if b >= 128 else 0)
    return value


def audio_samples(movie, track):
    """(first sample's time, rate, mono samples) of one audio track, or the samples' times per
    decoded frame when the track's frames do not follow each other without a gap."""
    probe = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", f"a:{track}", "-show_entries",
         "stream=sample_rate:frame=pts_time,nb_samples", "-of", "compact=p=0:nk=0", movie],
        capture_output=True, text=True, check=True).stdout
    rate = int(re.search(r"sample_rate=(\d+)", probe).group(1))
    frames = [(float(m.group(1)), int(m.group(2)))
              for m in re.finditer(r"pts_time=(-?[0-9.]+)\|nb_samples=(\d+)", probe)]
    raw = subprocess.run(
        ["ffmpeg", "-v", "error", "-i", movie, "-map", f"0:a:{track}", "-ac", "1", "-f", "f32le", "-"],
        capture_output=True, check=True).stdout
    samples = array.array("f")
    samples.frombytes(raw[: len(raw) // 4 * 4])
    if sum(n for _, n in frames) != len(samples):
        print(f"avsync.py: decoded {len(samples)} samples, frames say {sum(n for _, n in frames)}; "
              "times counted from the first frame", file=sys.stderr)
    times = []  # (index of the frame's first sample, its time)
    at = 0
    for pts, n in frames:
        times.append((at, pts))
        at += n
    return rate, samples, times


def sample_time(index, rate, times):
    lo, hi = 0, len(times) - 1
    while lo < hi:  # last frame starting at or before index
        mid = (lo + hi + 1) // 2
        if times[mid][0] <= index:
            lo = mid
        else:
            hi = mid - 1
    first, pts = times[lo]
    return pts + (index - first) / rate


def flashes(frames):
    if not frames:
        return []
    lumas = sorted(f[1] for f in frames)
    dark, white = lumas[len(lumas) // 10], lumas[-1]
    if white - dark < 60:
        return []
    threshold = (dark + white) / 2
    out = []
    for (t0, l0, _, _), (t1, l1, blocks, index) in zip(frames, frames[1:]):
        if l0 < threshold <= l1:
            out.append((t1, t1 - t0, stamp_ms(blocks) / 1000, stamp_ms(index)))
    return out


def beeps(rate, samples, times):
    peak = max((abs(s) for s in samples), default=0.0)
    if peak < 1e-3:
        return []
    threshold = peak / 4
    quiet = int(QUIET_SECONDS * rate)
    out = []
    last_loud = -quiet - 1
    for i, s in enumerate(samples):
        if s > threshold or s < -threshold:
            if i - last_loud > quiet:
                out.append(sample_time(i, rate, times))
            last_loud = i
    return out


def median(values):
    ordered = sorted(values)
    return ordered[len(ordered) // 2]


def widest_group(ordered):
    """The largest run of the sorted values that lies within SETTLED_MS."""
    best = (0, 0)
    lo = 0
    for hi in range(len(ordered)):
        while ordered[hi] - ordered[lo] > SETTLED_MS * 1e6:
            lo += 1
        if hi - lo > best[1] - best[0]:
            best = (lo, hi)
    return ordered[best[0]:best[1] + 1]


class Reference:
    """One origin for the whole run, fitted from lumora-bench-flashbeep's log (see the top)."""

    def __init__(self, path):
        self.events = {}  # index -> live estimate of its heard time, ns
        estimates = []  # (host ns, origin estimate ns)
        with open(path) as f:
            for line in f:
                fields = dict(kv.split("=", 1) for kv in line.split() if "=" in kv)
                if line.startswith("stream "):
                    self.rate = int(fields["rate"])
                    self.first = int(fields["first_beep_frame"])
                    self.period = int(fields["period_frames"])
                elif line.startswith("write "):
                    host = int(fields["host_ns"])
                    estimates.append((host, host + int(fields["latency_us"]) * 1000
                                      - int(fields["frames"]) * 1e9 / self.rate))
                elif line.startswith("event="):
                    self.events[int(fields["event"])] = int(fields["beep_ns"])
        if not estimates:
            raise ValueError(f"{path} logs no writes")
        start = estimates[0][0]
        bins = {}
        for host, origin in estimates:
            bins.setdefault(int((host - start) // 1e9), []).append(origin)
        bins = [(median(v), v) for _, v in sorted(bins.items())]
        self.bin_medians = [m for m, _ in bins]
        ordered = sorted(self.bin_medians)
        settled = widest_group(ordered)
        self.origin = median(settled)
        # A run whose estimate sits at two levels for about as long has two candidate origins;
        # the other one is reported so a reader can see when the choice was close.
        others = [m for m in ordered if abs(m - self.origin) > 2 * SETTLED_MS * 1e6]
        runner_up = widest_group(others) if others else []
        self.runner_up_bins = len(runner_up)
        self.runner_up_shift_ms = (median(runner_up) - self.origin) / 1e6 if runner_up else 0.0
        residuals = sorted(o - self.origin for m, v in bins if settled[0] <= m <= settled[-1] for o in v)
        self.settled_bins = len(settled)
        self.jitter_ms = (residuals[len(residuals) * 95 // 100] - residuals[len(residuals) * 5 // 100]) / 1e6
        self.drift_ms = (ordered[-1] - ordered[0]) / 1e6

    def event(self, stamped_index):
        """The full index of the event whose index the flash carries, or None."""
        for index in self.events:
            if index % (1 << STAMP_BITS) == stamped_index:
                return index
        return None

    def heard_ns(self, index):
        return self.origin + (self.first + index * self.period) * 1e9 / self.rate

    def error_ms(self, stamped_index):
        """Live estimate minus the fitted heard time for the event whose index the flash carries."""
        index = self.event(stamped_index)
        return None if index is None else (self.events[index] - self.heard_ns(index)) / 1e6


def split_on_host_clock(reference, origin_ns, paired, prefix):
    """Per paired flash (video time, beep time, stamped index, ms after the live estimate it was
    painted): audio_late and video_after_paint, in ms, with later stretches put back by the pause
    jump (see the top)."""
    rows = []
    for video, audio, stamped, late in paired:
        index = reference.event(stamped)
        if index is not None:
            painted_ns = reference.events[index] + late * 1e9
            rows.append((index, video, painted_ns, reference.heard_ns(index) - (origin_ns + audio * 1e9)))
    if not rows:
        return
    shift, previous = 0.0, rows[0][3]
    lates, afters = [], []
    for index, video, painted_ns, heard_minus_stamped in rows:
        if abs(heard_minus_stamped - previous) > PAUSE_JUMP_MS * 1e6:
            shift += heard_minus_stamped - previous
        previous = heard_minus_stamped
        late = -(heard_minus_stamped - shift) / 1e6
        after = (origin_ns + shift + video * 1e9 - painted_ns) / 1e6
        lates.append(late)
        afters.append(after)
        print(f"{prefix}.host index={index} audio_late_ms={late:.1f} video_after_paint_ms={after:.1f}")
    print(f"{prefix}.audio_late_mean_ms={sum(lates) / len(lates):.1f} "
          f"{prefix}.audio_late_spread_ms={max(lates) - min(lates):.1f} "
          f"{prefix}.video_after_paint_mean_ms={sum(afters) / len(afters):.1f} "
          f"{prefix}.video_after_paint_min_ms={min(afters):.1f} "
          f"{prefix}.video_after_paint_max_ms={max(afters):.1f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("movie")
    parser.add_argument("--audio", type=int, default=0)
    parser.add_argument("--prefix", default="avsync")
    parser.add_argument("--monitor")
    parser.add_argument("--reference")
    parser.add_argument("--origin-ns", type=int)
    args = parser.parse_args()
    reference = Reference(args.reference) if args.reference else None

    frames = video_frames(args.movie)
    seen = flashes(frames)
    heard = beeps(*audio_samples(args.movie, args.audio))
    if args.monitor:
        raw = array.array("f")
        with open(args.monitor, "rb") as f:
            data = f.read()
        raw.frombytes(data[: len(data) // 4 * 4])
        monitored = beeps(48000, raw, [(0, 0.0)])
        spacing = lambda ts: " ".join(f"{(b - a) * 1000:.1f}" for a, b in zip(ts, ts[1:]))
        print(f"{args.prefix}.beep_spacing_ms_file={spacing(heard)}")
        print(f"{args.prefix}.beep_spacing_ms_monitor={spacing(monitored)}")
    offsets = []
    painted = []
    corrections = []
    paired = []
    for t, gap, late, index in seen:
        nearest = min(heard, key=lambda b: abs(b - t), default=None)
        if nearest is None or abs(nearest - t) > PAIR_WINDOW_SECONDS:
            print(f"{args.prefix}.unpaired_flash={t:.4f}")
            continue
        offsets.append((t - nearest) * 1000)
        paired.append((t, nearest, index, late))
        painted.append((t - late - nearest) * 1000)
        print(f"{args.prefix}.event video={t:.4f} audio={nearest:.4f} offset_ms={offsets[-1]:.1f} "
              f"frame_gap_ms={gap * 1000:.1f} painted_after_beep_ms={late * 1000:.0f} "
              f"painted_offset_ms={painted[-1]:.1f}", end="")
        error = reference.error_ms(index) if reference else None
        if error is not None:
            corrections.append((offsets[-1] - error, painted[-1] - error, error))
            print(f" index={index} estimate_error_ms={error:.1f} reference_offset_ms={corrections[-1][0]:.1f} "
                  f"reference_painted_offset_ms={corrections[-1][1]:.1f}", end="")
        print()
    print(f"{args.prefix}.flashes={len(seen)} {args.prefix}.beeps={len(heard)} {args.prefix}.paired={len(offsets)}")
    intervals = sorted((b[0] - a[0]) * 1000 for a, b in zip(frames, frames[1:]))
    if intervals and seen:
        print(f"{args.prefix}.frame_gap_mean_ms={sum(gap for _, gap, _, _ in seen) * 1000 / len(seen):.1f} "
              f"{args.prefix}.frame_interval_median_ms={intervals[len(intervals) // 2]:.1f} "
              f"{args.prefix}.frame_interval_p95_ms={intervals[len(intervals) * 95 // 100]:.1f}")
    if not offsets:
        print(f"avsync.py: no flash paired with a beep in {args.movie}", file=sys.stderr)
        return 1
    print(f"{args.prefix}.mean_ms={sum(offsets) / len(offsets):.1f} {args.prefix}.min_ms={min(offsets):.1f} "
          f"{args.prefix}.max_ms={max(offsets):.1f} {args.prefix}.spread_ms={max(offsets) - min(offsets):.1f}")
    print(f"{args.prefix}.painted_mean_ms={sum(painted) / len(painted):.1f} "
          f"{args.prefix}.painted_spread_ms={max(painted) - min(painted):.1f}")
    if reference:
        print(f"{args.prefix}.reference_bins={len(reference.bin_medians)} "
              f"{args.prefix}.reference_settled_bins={reference.settled_bins} "
              f"{args.prefix}.reference_drift_ms={reference.drift_ms:.1f} "
              f"{args.prefix}.reference_jitter_ms={reference.jitter_ms:.1f} "
              f"{args.prefix}.reference_runner_up_bins={reference.runner_up_bins} "
              f"{args.prefix}.reference_runner_up_shift_ms={reference.runner_up_shift_ms:.1f}")
        if not corrections:
            print(f"avsync.py: no flash in {args.movie} names an event of {args.reference}", file=sys.stderr)
            return 1
        fixed, fixed_painted, errors = zip(*corrections)
        print(f"{args.prefix}.reference_paired={len(corrections)} "
              f"{args.prefix}.estimate_error_min_ms={min(errors):.1f} {args.prefix}.estimate_error_max_ms={max(errors):.1f}")
        print(f"{args.prefix}.reference_mean_ms={sum(fixed) / len(fixed):.1f} "
              f"{args.prefix}.reference_spread_ms={max(fixed) - min(fixed):.1f} "
              f"{args.prefix}.reference_painted_mean_ms={sum(fixed_painted) / len(fixed_painted):.1f} "
              f"{args.prefix}.reference_painted_spread_ms={max(fixed_painted) - min(fixed_painted):.1f}")
        if args.origin_ns is not None:
            split_on_host_clock(reference, args.origin_ns, paired, args.prefix)
    return 0


if __name__ == "__main__":
    sys.exit(main())
