#!/usr/bin/env python3
"""OSTREL Brisko installed on a clean Debian 12, as a user installs it.

Each case starts from a fresh copy of a minimal Debian 12 root (debootstrap
--variant=minbase, made once and cached in .deps/roots/), into which nothing
but what the case installs comes:

  deb      apt installs ./ostrel-brisko_<version>_<arch>.deb (and so whatever its
           Depends name). Under an Xvfb of the test's own: the Standalone shows
           the device page; our host (ostrel-host, copied in) loads the
           installed bundles from /usr/lib/vst3 and /usr/lib/lv2 and processes
           audio through each; Debian's lv2ls (lilv-utils, installed for the
           check) lists the LV2; ostrel-stage analyses a file it generated.
           The package's AppStream metadata and desktop entry pass
           appstreamcli validate --pedantic and desktop-file-validate
           (installed for the check), appstreamcli finds the program in the
           system's software catalogue, and lintian (on this machine) finds
           no warning or error in the package.
           Then apt remove --purge leaves no file of the package behind.
  tarball  a user without root unpacks the portable archive and runs
           install.sh, which names the runtime libraries still missing; root
           installs those by name; the user's Standalone shows the page; the
           installed VST3 and LV2 bundles load, and lv2ls lists the LV2 from
           ~/.lv2; uninstall.sh removes every file install.sh put down.
           The user had settings from an earlier version in ~/KESTRANE_AUDIO:
           once the Standalone has shown its page they are in
           ~/.config/KESTRANE_AUDIO, unchanged, and ~/KESTRANE_AUDIO is gone;
           nothing else of ours appears in the home but ~/.config.

  clean_root_test.py --deb <file> --tarball <file> --host <ostrel-host> --artifacts <folder>
                     [--cases deb,tarball]

Needs root (chroot, mounts). The roots reach Debian's archive through the
machine's own apt sources.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "webview"))
from webview_test import SCREEN, Screen, TestFailure, Xvfb, check, end_group, step, wait_for  # noqa: E402

REPO = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
ROOTS = os.path.join(REPO, ".deps", "roots")
BASE = os.path.join(ROOTS, "bookworm-minbase")
LV2_URI = "urn:kestrane-audio:ostrel-brisko"
APPSTREAM_ID = "com.kestrane_audio.ostrel_brisko"
METAINFO = f"/usr/share/metainfo/{APPSTREAM_ID}.metainfo.xml"
DESKTOP_ENTRY = "/usr/share/applications/ostrel-brisko.desktop"
EARLIER_SETTINGS = ('<?xml version="1.0" encoding="UTF-8"?>\r\n\r\n<PROPERTIES>\r\n'
                    '  <VALUE name="isFirstLaunch" val="0"/>\r\n  <VALUE name="windowWidth" val="1093"/>\r\n'
                    '  <VALUE name="windowHeight" val="855"/>\r\n</PROPERTIES>\r\n')
ARCHIVES = os.path.join(ROOTS, "apt-archives")  # downloaded packages, kept between runs
CHROOT = shutil.which("chroot", path="/usr/sbin:/usr/bin:/sbin:/bin") or "/usr/sbin/chroot"


def sh(*args, **kwargs):
    kwargs.setdefault("check", True)
    return subprocess.run(list(args), **kwargs)


def debian_uri():
    out = sh("bash", "-c", f'. "{REPO}/scripts/lib/debian-archive.sh" && find_debian_uri',
             capture_output=True, text=True).stdout.strip()
    check(out, "no Debian archive in the machine's apt sources")
    return out


def make_base_root():
    """The minimal Debian 12, made once: debootstrap from the machine's own
    archive, with the machine's apt sources (and their settings) inside."""
    if os.path.exists(os.path.join(BASE, ".complete")):
        return
    shutil.rmtree(BASE, ignore_errors=True)
    os.makedirs(ROOTS, exist_ok=True)
    step("making the clean Debian 12 root (once)")
    sh("debootstrap", "--variant=minbase", "bookworm", BASE, debian_uri(), stdout=subprocess.DEVNULL)
    for folder in ("sources.list.d", "apt.conf.d"):
        for name in os.listdir(f"/etc/apt/{folder}"):
            path = f"/etc/apt/{folder}/{name}"
            if os.path.isfile(path) and (name.endswith(".sources") or name.endswith(".list") or folder == "apt.conf.d"):
                if "docker" not in name:
                    shutil.copy(path, f"{BASE}/etc/apt/{folder}/{name}")
    if os.path.exists("/etc/apt/sources.list"):
        shutil.copy("/etc/apt/sources.list", f"{BASE}/etc/apt/sources.list")
    with open(os.path.join(BASE, ".complete"), "w") as f:
        f.write("debootstrap --variant=minbase bookworm\n")


class Root:
    """A fresh copy of the clean root, with /proc, /sys, /dev, the X socket
    folder and the package cache mounted, chrooted into for every command."""

    def __init__(self, name):
        self.path = tempfile.mkdtemp(prefix=f"ostrel-root-{name}-")
        sh("cp", "-a", BASE + "/.", self.path)
        os.remove(os.path.join(self.path, ".complete"))
        shutil.copy("/etc/resolv.conf", os.path.join(self.path, "etc/resolv.conf"))
        os.makedirs(ARCHIVES, exist_ok=True)
        self.mounts = []
        for source, target, kind in (("proc", "proc", "proc"), ("/sys", "sys", "bind"), ("/dev", "dev", "bind"),
                                     ("/dev/pts", "dev/pts", "bind"), ("/tmp/.X11-unix", "tmp/.X11-unix", "bind"),
                                     (ARCHIVES, "var/cache/apt/archives", "bind")):
            where = os.path.join(self.path, target)
            os.makedirs(where, exist_ok=True)
            if kind == "proc":
                sh("mount", "-t", "proc", "proc", where)
            else:
                sh("mount", "--bind", source, where)
            self.mounts.append(where)

    def run(self, command, user=None, env=None, **kwargs):
        prefix = [CHROOT] + ([f"--userspec={user}:{user}"] if user else []) + [self.path]
        environment = {"PATH": "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin", "LANG": "C.UTF-8",
                       "HOME": f"/home/{user}" if user else "/root", "DEBIAN_FRONTEND": "noninteractive"}
        environment.update(env or {})
        return subprocess.run(prefix + ["/bin/sh", "-c", command], env=environment, **kwargs)

    def check_run(self, command, what, **kwargs):
        result = self.run(command, capture_output=True, text=True, **kwargs)
        check(result.returncode == 0, f"{what} failed ({result.returncode}):\n{result.stdout[-3000:]}\n{result.stderr[-3000:]}")
        return result.stdout

    def popen(self, command, user=None, env=None):
        prefix = [CHROOT] + ([f"--userspec={user}:{user}"] if user else []) + [self.path]
        environment = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "HOME": f"/home/{user}" if user else "/root"}
        environment.update(env or {})
        return subprocess.Popen(prefix + ["/bin/sh", "-c", command], env=environment, start_new_session=True,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def files(self):
        """Every file and link of the root, apart from the mounted folders."""
        skip = ("/proc", "/sys", "/dev", "/tmp", "/var/cache", "/var/lib/apt/lists", "/var/log", "/run")
        found = set()
        for folder, dirs, names in os.walk(self.path):
            relative = "/" + os.path.relpath(folder, self.path).lstrip(".")
            relative = relative.rstrip("/") or "/"
            if any(relative == s or relative.startswith(s + "/") for s in skip):
                dirs[:] = []
                continue
            for n in names + [d for d in dirs if os.path.islink(os.path.join(folder, d))]:
                found.add(os.path.join(relative, n))
        return found

    def remove(self):
        for where in reversed(self.mounts):
            subprocess.run(["umount", "-l", where], check=False)
        shutil.rmtree(self.path, ignore_errors=True)


def page_shown(screen, name, timeout=60):
    """Waits for the Standalone's window and for a drawn page in it (the
    first-launch language dialog counts): neither blank nor black."""
    def page():
        # The page fills the bottom of the window, below its title and the
        # app's "input muted" bar.
        for wid, title, w, h, x, y in screen.windows():
            if title.startswith('"OSTREL Brisko"') and w >= 1093 and h >= 855:
                return (x + (w - 1093) // 2, y + h - 855 - (w - 1093) // 2, 1093, 855)
        return None

    area = wait_for("the Standalone's window", page, timeout=timeout, interval=0.5)
    started = time.monotonic()
    wait_for("the Standalone's page to be drawn",
             lambda: screen.contrast(screen.shot(f"{name}-loading", numbered=False), page() or area) > 0.03,
             timeout=timeout, interval=0.5)
    shot = screen.shot(name)
    step(f"{name}: page drawn {time.monotonic() - started:.1f} s after the window ({shot})")


def check_host(root, host_binary, bundles, user=None):
    """Our host loads each installed bundle (VST3, LV2) and processes audio."""
    shutil.copy(host_binary, os.path.join(root.path, "usr/local/bin/ostrel-host"))
    for bundle in bundles:
        out = root.check_run(f'ostrel-host "{bundle}"', f"ostrel-host on {bundle}", user=user)
        check('name: OSTREL Brisko   vendor: KESTRANE AUDIO' in out, f"the host did not list the plug-in:\n{out}")
        processed = re.search(r"processing: a -20.0 dBFS sine at gain 6.0 dB comes out at (-?[\d.]+) dBFS", out)
        check(processed and abs(float(processed[1]) + 14.0) <= 0.1, f"the plug-in did not process as expected:\n{out}")
        step(f"ostrel-host: {bundle} loads and processes (out at {processed[1]} dBFS)")


def check_lv2_listed(root, user=None):
    """Debian's lv2ls finds the LV2 where LV2 hosts look by default."""
    root.check_run("apt-get -qq install -y --no-install-recommends lilv-utils", "apt install of lilv-utils")
    listed = root.check_run("lv2ls", "lv2ls", user=user).split()
    check(LV2_URI in listed, f"lv2ls does not list the plug-in: {listed}")
    step("lv2ls: lists " + LV2_URI)


def check_lintian(deb):
    """lintian on this machine (scripts/release.sh installs it): no error and
    no warning; the informational tags are listed."""
    result = sh("lintian", "--tag-display-limit", "0", "--display-info", deb, capture_output=True, text=True,
                check=False)
    lines = [line for line in result.stdout.splitlines() if line.strip()]
    bad = [line for line in lines if line.startswith(("E:", "W:"))]
    check(not bad, "lintian found in the package:\n  " + "\n  ".join(bad))
    step("lintian: no error or warning" + ("; " + "; ".join(lines) if lines else ", nothing else"))


def check_metadata(root):
    """The installed AppStream metadata and desktop entry, with Debian's own
    validators in the root, and the program found in the software catalogue
    that software centres read."""
    root.check_run("apt-get -qq install -y --no-install-recommends appstream desktop-file-utils",
                   "apt install of appstream and desktop-file-utils")
    out = root.check_run(f"appstreamcli validate --pedantic --no-net {METAINFO} 2>&1", "appstreamcli validate")
    check(out.strip().splitlines()[-1:] == ["✔ Validation was successful."],
          f"appstreamcli validate --pedantic had something to say:\n{out}")
    out = root.check_run(f"desktop-file-validate {DESKTOP_ENTRY} 2>&1", "desktop-file-validate")
    check(not out.strip(), f"desktop-file-validate had something to say:\n{out}")
    root.check_run("appstreamcli refresh-cache --force >/dev/null 2>&1", "appstreamcli refresh-cache")
    found = root.check_run("appstreamcli search brisko", "appstreamcli search")
    check(APPSTREAM_ID in found, f"appstreamcli search brisko does not find {APPSTREAM_ID}:\n{found}")
    step(f"metadata: valid (pedantic), the desktop entry valid, and appstreamcli search finds {APPSTREAM_ID}")


def case_deb(args, screen, display):
    root = Root("deb")
    try:
        deb = os.path.basename(args.deb)
        shutil.copy(args.deb, os.path.join(root.path, "tmp", deb))
        before = root.files()
        started = time.monotonic()
        root.check_run(f"apt-get -qq update && apt-get -qq install -y /tmp/{deb}", "apt install of the package")
        step(f"deb: installed with its dependencies in {time.monotonic() - started:.0f} s")
        owned = root.check_run("dpkg -L ostrel-brisko", "dpkg -L").split()
        check(METAINFO in owned and DESKTOP_ENTRY in owned, f"the package has no {METAINFO} or {DESKTOP_ENTRY}")
        check_lintian(args.deb)
        check_metadata(root)

        app = root.popen("exec ostrel-brisko", env={"DISPLAY": display})
        try:
            page_shown(screen, "deb-standalone")
            check(app.poll() is None, f"the Standalone ended with status {app.returncode}")
        finally:
            end_group(app)

        check_host(root, args.host, ["/usr/lib/vst3/OSTREL Brisko.vst3", "/usr/lib/lv2/OSTREL Brisko.lv2"])
        check_lv2_listed(root)
        report = root.check_run("cd /tmp && ostrel-stage demo --out demo >/dev/null && "
                                "ostrel-stage analyze demo/demo-vocal.aiff --json", "ostrel-stage")
        check('"learnt' in report or "learnt" in report, f"ostrel-stage printed no report:\n{report}")
        version = root.check_run("ostrel-stage --version", "ostrel-stage --version").strip()
        step(f"ostrel-stage: analyses a generated file ({version})")

        os.remove(os.path.join(root.path, "usr/local/bin/ostrel-host"))
        root.check_run("apt-get -qq remove --purge -y ostrel-brisko", "apt remove --purge")
        left = [p for p in owned if os.path.lexists(root.path + p) and not os.path.isdir(root.path + p)]
        check(not left, f"apt remove --purge left files of the package: {left[:10]}")
        # What the programs wrote into the user's home (settings, the page's
        # preferences) is the user's and stays, as with every package.
        new = sorted(p for p in root.files() - before
                     if ("brisko" in p.lower() or "ostrel" in p.lower() or "kestrane" in p.lower())
                     and not p.startswith(("/root/", "/home/")))
        check(not new, f"files of ours are left after the purge: {new[:10]}")
        step("deb: apt remove --purge leaves no file of ours")
    finally:
        root.remove()


def case_tarball(args, screen, display):
    root = Root("tarball")
    user = "mixer"
    try:
        root.check_run(f"useradd --create-home --shell /bin/sh {user}", "useradd")
        tarball = os.path.basename(args.tarball)
        shutil.copy(args.tarball, os.path.join(root.path, "tmp", tarball))
        home = os.path.join(root.path, "home", user)
        before = root.files()

        out = root.check_run(f"cd ~ && tar xzf /tmp/{tarball} && cd {tarball[:-len('.tar.gz')]} && ./install.sh",
                             "install.sh as a user", user=user)
        step("install.sh said:\n    " + out.strip().replace("\n", "\n    "))
        needed = re.search(r"sudo apt install (.+)", out)
        check(needed, f"install.sh named no missing runtime libraries on a bare system:\n{out}")
        check("libwebkit2gtk-4.1-0" in needed[1], f"install.sh did not name WebKitGTK:\n{out}")
        again = root.check_run(f"cd ~/{tarball[:-len('.tar.gz')]} && ./install.sh", "install.sh again", user=user)
        check("Installed OSTREL Brisko" in again, "install.sh did not install a second time")

        started = time.monotonic()
        root.check_run(f"apt-get -qq update && apt-get -qq install -y --no-install-recommends {needed[1]}",
                       "apt install of the libraries install.sh named")
        step(f"tarball: the named runtime libraries installed in {time.monotonic() - started:.0f} s")
        out = root.check_run(f"cd ~/{tarball[:-len('.tar.gz')]} && ./install.sh", "install.sh with the libraries",
                             user=user)
        check("Every runtime library it needs is installed." in out, f"install.sh still misses libraries:\n{out}")

        check(os.path.isfile(os.path.join(home, ".local/share/metainfo", os.path.basename(METAINFO))),
              "install.sh did not install the AppStream metadata")

        # Settings an earlier version kept in ~/KESTRANE_AUDIO.
        root.check_run("mkdir -p ~/KESTRANE_AUDIO && cat > ~/KESTRANE_AUDIO/OstrelBrisko.xml", "earlier settings",
                       user=user, input=EARLIER_SETTINGS)
        app = root.popen(f"exec /home/{user}/.local/bin/ostrel-brisko", user=user, env={"DISPLAY": display})
        try:
            page_shown(screen, "tarball-standalone")
            check(app.poll() is None, f"the Standalone ended with status {app.returncode}")
        finally:
            end_group(app)
        moved = os.path.join(home, ".config/KESTRANE_AUDIO/OstrelBrisko.xml")
        check(os.path.isfile(moved) and open(moved, newline="").read() == EARLIER_SETTINGS,
              f"the earlier settings are not at {moved}, unchanged")
        check(not os.path.exists(os.path.join(home, "KESTRANE_AUDIO")), "~/KESTRANE_AUDIO is still there")
        ours = sorted(p for p in root.files() - before if p.startswith(f"/home/{user}/")
                      and ("KESTRANE" in p or "ostrel" in p.lower() or "brisko" in p.lower())
                      and not p.startswith((f"/home/{user}/.config/", f"/home/{user}/.cache/", f"/home/{user}/.local/",
                                            f"/home/{user}/.vst3/", f"/home/{user}/.lv2/", f"/home/{user}/ostrel-brisko-")))
        check(not ours, f"files of ours outside ~/.config, ~/.cache and what install.sh installed: {ours[:10]}")
        step("tarball: the earlier settings moved to ~/.config/KESTRANE_AUDIO, unchanged")
        check_host(root, args.host, [f"/home/{user}/.vst3/OSTREL Brisko.vst3", f"/home/{user}/.lv2/OSTREL Brisko.lv2"],
                   user=user)
        check_lv2_listed(root, user=user)

        installed = sorted(p for p in root.files() - before if p.startswith(f"/home/{user}/.")
                           and not p.startswith(f"/home/{user}/.config") and "KESTRANE_AUDIO" not in p
                           and not p.startswith(f"/home/{user}/.cache"))
        root.check_run(f"~/{tarball[:-len('.tar.gz')]}/uninstall.sh", "uninstall.sh", user=user)
        left = [p for p in installed if os.path.lexists(root.path + p)]
        check(not left, f"uninstall.sh left installed files: {left[:10]}")
        for bundle in (".vst3/OSTREL Brisko.vst3", ".lv2/OSTREL Brisko.lv2"):
            check(not os.path.exists(os.path.join(home, bundle)), f"{bundle} is still installed")
        step(f"tarball: uninstall.sh removed all {len(installed)} installed files")
    finally:
        root.remove()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--deb", required=True)
    parser.add_argument("--tarball", required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--cases", default="deb,tarball")
    args = parser.parse_args()
    os.makedirs(args.artifacts, exist_ok=True)
    xvfb = None
    started = time.monotonic()
    try:
        check(os.geteuid() == 0, "the clean-root test needs root (chroot and mounts)")
        make_base_root()
        xvfb = Xvfb(SCREEN)
        screen = Screen(xvfb.display, args.artifacts)
        cases = {"deb": case_deb, "tarball": case_tarball}
        for name in args.cases.split(","):
            cases[name](args, screen, xvfb.display)
        print(f"clean-root install: all checks passed in {time.monotonic() - started:.0f} s; "
              f"screenshots in {args.artifacts}")
        return 0
    except TestFailure as failure:
        print("clean-root install FAILED:", failure, file=sys.stderr)
        return 1
    except Exception:
        traceback.print_exc()
        return 1
    finally:
        if xvfb is not None:
            xvfb.stop()


if __name__ == "__main__":
    sys.exit(main())
