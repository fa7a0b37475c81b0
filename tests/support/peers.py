"""Peers that the host-level tests start and end themselves: an X server of
their own, a private home folder, and the plug-in's bundle folder.

Every process is started in its own session (process group) and ended as a
group, so nothing a test starts outlives it.
"""

import os
import shutil
import signal
import subprocess
import tempfile
import time


class PeerFailure(Exception):
    pass


def end_process_group(process, grace=5.0):
    """SIGTERM, then SIGKILL, to the process group that `process` leads."""
    if process is None:
        return
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            break
        if _group_ends(process, grace):
            break
    process.poll()


def _group_ends(process, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        process.poll()  # reaps the leader, which otherwise keeps the group alive
        try:
            os.killpg(process.pid, 0)
        except ProcessLookupError:
            return True
        time.sleep(0.05)
    return False


class OwnXServer:
    """An Xvfb on the first free display number, which it reports through
    -displayfd. Use as a context manager; `display` is ":N"."""

    def __init__(self, size=(1280, 1024)):
        self.size = size
        self.process = None
        self.display = None

    def __enter__(self):
        if not shutil.which("Xvfb"):
            raise PeerFailure("Xvfb is missing (scripts/setup.sh installs it)")
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-noreset",
             "-screen", "0", f"{self.size[0]}x{self.size[1]}x24"],
            pass_fds=[write_end], start_new_session=True,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end, "rb") as reader:
            number = reader.readline().strip()
        if not number.isdigit():
            end_process_group(self.process)
            raise PeerFailure("Xvfb did not report a display number")
        self.display = ":" + number.decode()
        return self

    def __exit__(self, *exc):
        end_process_group(self.process)
        return False


class PrivateHome:
    """A temporary home folder, removed afterwards. `env()` is a minimal
    environment with it (and nothing of the caller's desktop)."""

    def __init__(self, prefix):
        self.prefix = prefix
        self.path = None

    def __enter__(self):
        self.path = tempfile.mkdtemp(prefix=self.prefix)
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)
        return False

    def env(self, display=None, **extra):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.path,
            "XDG_CONFIG_HOME": os.path.join(self.path, ".config"),
            "XDG_CACHE_HOME": os.path.join(self.path, ".cache"),
            "XDG_DATA_HOME": os.path.join(self.path, ".local", "share"),
            "LANG": "C.UTF-8",
        }
        if display:
            env["DISPLAY"] = display
        env.update(extra)
        return env


def bundle_folder(path):
    """The .vst3 or .lv2 folder, also when given the binary inside it
    (<bundle>.vst3/Contents/x86_64-linux/<name>.so, <bundle>.lv2/<name>.so)."""
    path = os.path.abspath(path)
    if path.endswith(".so"):
        parent = os.path.dirname(path)
        path = parent if parent.endswith(".lv2") else os.path.dirname(os.path.dirname(parent))
    if not (path.endswith((".vst3", ".lv2")) and os.path.isdir(path)):
        raise PeerFailure(f"no VST3 or LV2 bundle at {path}")
    return path


def fresh_folder(path):
    """Empties (or creates) an artefacts folder."""
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path
