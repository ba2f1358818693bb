"""Runs inside scripts/wayland-session: what the Wayland tests rely on the session to offer."""
import array
import math
import os
import select
import subprocess
import sys
import threading
import time
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import portal  # noqa: E402

SOURCE_DIR = os.environ.get("LUMORA_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SESSION = os.path.join(SOURCE_DIR, "scripts", "wayland-session")
# sway's session grants every cast without a dialog, so it has no dialog answerer to ask.
ON_SWAY = bool(os.environ.get("SWAYSOCK"))
RATE = 48000


def record(device, channels, seconds, deadline_s=30, skip_silence=False):
    """seconds of float samples from a pipewire-pulse source, after its first sound if asked."""
    cmd = ["parec", f"--device={device}", "--format=float32le", f"--rate={RATE}", f"--channels={channels}", "--raw",
           "--latency-msec=20"]
    wanted = int(seconds * RATE) * channels * 4
    data = bytearray()
    started = not skip_silence
    with subprocess.Popen(cmd, stdout=subprocess.PIPE) as p:
        deadline = time.monotonic() + deadline_s
        try:
            while len(data) < wanted and time.monotonic() < deadline:
                ready, _, _ = select.select([p.stdout], [], [], 0.5)
                if not ready:
                    continue
                chunk = os.read(p.stdout.fileno(), 65536)
                if not chunk:
                    break
                if not started:
                    samples = array.array("f", chunk[:len(chunk) // 4 * 4])
                    loud = next((i for i, s in enumerate(samples) if abs(s) > 0.01), None)
                    if loud is None:
                        continue
                    chunk = chunk[loud // channels * channels * 4:]
                    started = True
                data += chunk
        finally:
            p.terminate()
    samples = array.array("f", bytes(data[:wanted]))
    return samples[0::channels]


def peak(samples):
    return max(abs(s) for s in samples)


def frequency(samples):
    rising = sum(1 for a, b in zip(samples, samples[1:]) if a < 0 <= b)
    return rising * RATE / len(samples)


def tone(freq, amplitude, seconds, channels=2):
    frames = (amplitude * math.sin(2 * math.pi * freq * i / RATE) for i in range(int(seconds * RATE)))
    return array.array("f", (s for s in frames for _ in range(channels))).tobytes()


class SoundTest(unittest.TestCase):
    def test_defaults_are_the_speakers_and_the_microphone(self):
        info = subprocess.run(["pactl", "info"], capture_output=True, text=True, check=True).stdout
        self.assertIn("Server Name: PulseAudio (on PipeWire", info)
        self.assertIn("Default Sink: speakers", info)
        self.assertIn("Default Source: mic", info)

    def test_microphone_is_a_440_hz_sine_at_minus_20_dbfs(self):
        samples = record("mic", 1, 1.0)
        self.assertEqual(len(samples), RATE)
        self.assertAlmostEqual(peak(samples), 0.1, delta=0.005)
        self.assertAlmostEqual(frequency(samples), 440, delta=3)

    def test_speakers_monitor_carries_what_is_played(self):
        player = subprocess.Popen(["pacat", "--device=speakers", "--format=float32le", f"--rate={RATE}",
                                   "--channels=2", "--raw"], stdin=subprocess.PIPE)
        def feed():
            try:
                player.stdin.write(tone(660, 0.25, 3))
                player.stdin.close()
            except BrokenPipeError:
                pass  # the recording had enough before the tone ended

        # The player blocks while the sink takes its time; it is fed from a thread of its own.
        feeder = threading.Thread(target=feed)
        try:
            feeder.start()
            samples = record("speakers.monitor", 2, 0.5, skip_silence=True)
        finally:
            player.kill()
            feeder.join()
            player.wait()
        self.assertEqual(len(samples), RATE // 2)
        self.assertAlmostEqual(peak(samples), 0.25, delta=0.01)
        self.assertAlmostEqual(frequency(samples), 660, delta=6)


class ScreenCastTest(unittest.TestCase):
    """The portal grants the monitor without a person and PipeWire carries the moving client."""

    @classmethod
    def setUpClass(cls):
        # The moving client runs on Xwayland, so its pictures also prove DISPLAY works.
        cls.animation = subprocess.Popen([SESSION, "--animation", "--geometry", "640x360+0+0"])

    @classmethod
    def tearDownClass(cls):
        cls.animation.terminate()
        cls.animation.wait()

    def setUp(self):
        self.casts = []

    def tearDown(self):
        for cast in self.casts:
            cast.close()

    def cast(self, restore_token=None):
        cast = portal.ScreenCast()
        self.casts.append(cast)
        return cast.start(restore_token=restore_token)

    def test_first_cast_is_granted_and_delivers_the_moving_client(self):
        cast = self.cast()
        self.assertEqual(len(cast.streams), 1)
        node, props = cast.streams[0]
        self.assertEqual(tuple(int(v) for v in props["size"]), (1920, 1080))
        self.assertTrue(cast.restore_token, "the grant was not remembered")

        frames = portal.grab_frames(cast.open_pipewire(), node, 30)
        self.assertEqual(len(frames), 30)
        # Frames come on damage only: thirty of them, mostly different, are the client moving.
        self.assertGreater(len(set(frames)), 20)

    @unittest.skipIf(ON_SWAY, "sway's portal shows no dialog")
    def test_restored_cast_shows_no_dialog(self):
        before = portal.dialogs_seen()
        first = self.cast()
        self.assertEqual(portal.dialogs_seen(), before + 1)
        first.close()
        second = self.cast(restore_token=first.restore_token)
        self.assertEqual(len(second.streams), 1)
        self.assertEqual(portal.dialogs_seen(), before + 1)
        frames = portal.grab_frames(second.open_pipewire(), second.streams[0][0], 5)
        self.assertEqual(len(frames), 5)

    @unittest.skipIf(ON_SWAY, "ending a cast from outside is done through mutter")
    def test_sharing_ended_from_the_desktop_closes_the_portal_session(self):
        cast = self.cast()
        self.assertFalse(cast.closed)
        subprocess.run([SESSION, "--end-sharing"], check=True)
        self.assertTrue(portal.wait_until(lambda: cast.closed, 20), "the portal did not close the session")


if __name__ == "__main__":
    unittest.main(verbosity=2)
