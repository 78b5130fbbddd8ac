#!/usr/bin/env python3
"""pppd as a PPPoE session peer, in a QEMU guest of Debian's own kernel:

  guest.py [--work DIR] [--kernel-deb DEB] [--keep] -- COMMAND ...

The host kernel has no PPP, so pppd runs in a guest under software
emulation. The guest's kernel and the few modules it needs come out of the
kernel package that tools/install-deps.sh downloads (never installed); the
initramfs is built here, with cpio, from the host's busybox-static, ppp and
pppoe packages and their shared libraries.

The namespaces are tests/net/netns.py's PppoeFixture. QEMU runs in the
access concentrator's namespace with two virtio NICs on taps: the first on
the bridge with the client's peer veth (pppoe-server listens there), the
second on the bridge into the server namespace, where the guest has
10.79.0.1 and forwards for its PPP clients (10.78.0.100-103, its own end
10.78.0.1).

The guest boots once; COMMAND then runs in the client namespace and sets
pppoe-server and pppd up for each of its cases through the control socket
(class Control below), without a new boot. The command sees, besides
netns.py's variables:
  KOVA_PPP_GUEST      the control socket
  KOVA_PPP_GUEST_LOG  the guest's serial console, as it came (pppd's
                      debug lines land there)
  KOVA_PPP_GUEST_MAC  the MAC of the guest's NIC on the client's bridge

Exit code 77 (skipped) with the reason and the end of the serial log when
the guest cannot start: no QEMU, no kernel package, no tap device, not root,
or no ready line within 60 seconds."""

import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
import netns  # noqa: E402

SKIP = 77
READY = "kova-guest: ready"
READY_SECONDS = 60
COMMAND_SECONDS = 30
GUEST_AC_MAC = "52:54:00:4b:50:01"
GUEST_SERVER_MAC = "52:54:00:4b:50:02"
GUEST_SERVER_ADDRESS = "10.79.0.1/24"
LOCAL_ADDRESS = "10.78.0.1"
REMOTE_START = "10.78.0.100"
SESSIONS = 4
SERVICE_NAME = "BIOS"
AC_NAME = "kova-guest"
# pppd's CHAP name for itself; the chap-secrets lines name it.
PEER_NAME = "kova-ac"
MS_DNS = "10.79.0.53"
KERNEL_DIR = os.environ.get("KOVA_DEPS_KERNEL_DIR",
                            os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".deps", "kernel"))
# Each is loaded after the modules its depends= field names.
MODULES = ["virtio", "virtio_ring", "virtio_pci", "failover", "net_failover", "virtio_net", "slhc",
           "ppp_generic", "ppp_async", "pppox", "pppoe", "ppp_deflate", "bsd_comp"]
PROGRAMS = ["/usr/sbin/pppd", "/usr/sbin/pppoe-server", "/usr/sbin/pppoe"]
PPPD_PLUGIN_DIR = "/usr/lib/pppd"
TAIL_LINES = 40
# The emulated UART can keep what the guest wrote until its next interrupt:
# an empty input line this often makes one (the shell ignores it).
NUDGE_SECONDS = 0.2


class Skip(Exception):
    pass


# The guest's side: its init, run as /init, and the two commands that stop
# and start the concentrator. Each case's pppd writes its log to a file of
# its own that a tail copies to the console.
INIT = r"""#!/bin/busybox sh
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
export LD_LIBRARY_PATH=/usr/lib/x86_64-linux-gnu
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
mount -t tmpfs run /run
mkdir -p /dev/pts /var/log /var/lock
mount -t devpts devpts /dev/pts
dmesg -n 1
for m in $(cat /etc/kova-modules); do
  insmod /lib/modules/$m || echo "kova-guest: insmod $m failed"
done
ifname() {
  for d in /sys/class/net/*; do
    [ "$(cat $d/address)" = "$1" ] && basename $d && return
  done
}
ac=$(ifname @AC_MAC@)
srv=$(ifname @SERVER_MAC@)
[ -n "$ac" ] && [ -n "$srv" ] || echo "kova-guest: no NIC with the expected MAC"
echo $ac > /run/kova-ac-if
ip link set lo up
ip link set $ac up
ip link set $srv up
ip addr add @SERVER_ADDRESS@ dev $srv
echo 1 > /proc/sys/net/ipv4/ip_forward
# pppoe-server and pppoe log only to syslog (a PADT from the client, for
# example); pppd's debug lines come from its log file instead.
syslogd -n -l 7 -O /dev/console &
stty -F /dev/console raw -echo
echo "@READY@ $(uname -r) $ac $srv"
# From a pipe, so that the shell runs what it reads without prompts or
# line editing.
cat /dev/console | sh > /dev/console 2>&1
"""

AC_STOP = r"""#!/bin/sh
# Stops the concentrator and its pppd children by their pids, and waits
# until they are gone, so that nothing of theirs reaches the next case's log.
[ -f /run/kova-ac.pid ] || exit 0
server=$(cat /run/kova-ac.pid)
stopped=$server
for p in /proc/[0-9]*; do
  [ "$(cut -d' ' -f4 $p/stat 2>/dev/null)" = "$server" ] && stopped="$stopped ${p#/proc/}"
done
kill $stopped 2>/dev/null
for i in $(seq 50); do
  left=0
  for p in $stopped; do
    [ -d /proc/$p ] && [ "$(cut -d' ' -f3 /proc/$p/stat 2>/dev/null)" != Z ] && left=1
  done
  [ $left = 0 ] && break
  sleep 0.1
done
[ -f /run/kova-tail.pid ] && kill $(cat /run/kova-tail.pid) 2>/dev/null
rm -f /run/kova-ac.pid /run/kova-tail.pid
exit 0
"""

AC_START = r"""#!/bin/sh
# kova-ac-start LOG ARGS...: pppd logs to LOG, which goes to the console.
# This pppoe-server has no kernel mode: each session's pppd talks to a
# pppoe process over a pty (hence ppp_async).
log=$1
shift
: > $log
tail -f $log > /dev/console &
echo $! > /run/kova-tail.pid
sockets=$(wc -l < /proc/net/packet)
pppoe-server -F -I $(cat /run/kova-ac-if) "$@" > /dev/console 2>&1 &
echo $! > /run/kova-ac.pid
# Ready once its discovery socket is open.
for i in $(seq 50); do
  [ $(wc -l < /proc/net/packet) -gt $sockets ] && exit 0
  sleep 0.1
done
echo "kova-guest: pppoe-server opened no socket"
exit 1
"""


def pppd_options(case, log):
    """The pppd options file of a case (keys as in Control.configure)."""
    auth = case.get("auth", "none")
    lines = ["debug", "logfile " + log, "nodefaultroute", "ms-dns " + MS_DNS, "name " + PEER_NAME,
             "lcp-echo-interval %d" % int(case.get("lcp_echo_interval", 0)),
             "lcp-echo-failure %d" % int(case.get("lcp_echo_failure", 4))]
    if auth == "pap":
        lines += ["auth", "require-pap"]
    elif auth == "chap":
        lines += ["auth", "require-chap"]
    elif auth == "none":
        lines += ["noauth"]
    else:
        raise ValueError("auth is pap, chap or none: %r" % auth)
    if not case.get("vj", True):
        lines.append("novj")
    lines.append("+ipv6" if case.get("ipv6", False) else "noipv6")
    if not case.get("ccp", False):
        lines.append("noccp")
    lines += case.get("extra", [])
    return "\n".join(lines) + "\n"


def heredoc(path, text, mode=None):
    marker = "KOVA_GUEST_EOF"
    assert marker not in text
    script = "cat > %s <<'%s'\n%s%s\n" % (path, marker, text if text.endswith("\n") else text + "\n", marker)
    if mode is not None:
        script += "chmod %o %s\n" % (mode, path)
    return script


def case_script(case, number):
    """The shell text that stops the concentrator and starts it again with
    a case's options."""
    log = "/tmp/ppp-%d.log" % number
    account = case.get("account", "kova")
    secret = case.get("secret", "secret")
    script = "kova-ac-stop\n"
    script += heredoc("/etc/ppp/pppoe-server-options", pppd_options(case, log))
    # As pppd wants its secrets files: readable by root alone.
    script += heredoc("/etc/ppp/pap-secrets", '"%s" * "%s" *\n' % (account, secret), 0o600)
    script += heredoc("/etc/ppp/chap-secrets", '"%s" %s "%s" *\n' % (account, PEER_NAME, secret), 0o600)
    args = ["-S", case.get("service_name", SERVICE_NAME), "-C", case.get("ac_name", AC_NAME),
            "-L", LOCAL_ADDRESS, "-R", REMOTE_START, "-N", str(SESSIONS),
            "-O", "/etc/ppp/pppoe-server-options"]
    script += "kova-ac-start %s %s\n" % (log, " ".join(shlex.quote(a) for a in args))
    return script


def module_depends(path):
    """The modules a module file names in its depends= field (the package
    ships no modules.dep: depmod makes it on installation)."""
    with open(path, "rb") as f:
        data = f.read()
    match = re.search(rb"(?:^|\0)depends=([^\0]*)\0", data)
    return [name.decode() for name in match.group(1).split(b",") if name] if match else []


def module_paths(root, names):
    """The module files to load (relative to root), each after those it
    depends on."""
    releases = os.listdir(os.path.join(root, "lib", "modules"))
    if len(releases) != 1:
        raise Skip("the kernel package holds %d module trees" % len(releases))
    base = os.path.join("lib", "modules", releases[0])
    files = {}
    for folder, _, entries in os.walk(os.path.join(root, base)):
        for entry in entries:
            if entry.endswith(".ko"):
                # Module names treat - and _ alike.
                files[entry[:-len(".ko")].replace("-", "_")] = os.path.relpath(os.path.join(folder, entry), root)
    ordered = []

    def add(name):
        key = name.replace("-", "_")
        if key not in files:
            raise Skip("the kernel package has no module %s" % name)
        path = files[key]
        if path in ordered:
            return
        for dep in module_depends(os.path.join(root, path)):
            add(dep)
        ordered.append(path)

    for name in names:
        add(name)
    return ordered


def shared_libraries(paths):
    found = set()
    for path in paths:
        result = subprocess.run(["ldd", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        for line in result.stdout.splitlines():
            match = re.search(r"(/\S+)\s+\(0x", line)
            if match:
                found.add(match.group(1))
    return sorted(found)


def copy_into(root, path, mode=None):
    """Copies a host file to the same place in the image; the host's merged
    /usr folders are resolved, the file's own name is kept."""
    target = os.path.join(root, os.path.realpath(os.path.dirname(path)).lstrip("/"), os.path.basename(path))
    os.makedirs(os.path.dirname(target), exist_ok=True)
    shutil.copyfile(path, target)
    os.chmod(target, mode if mode is not None else os.stat(path).st_mode & 0o777)


def build_initramfs(kernel_deb, work):
    """Takes the kernel and the modules out of the package and makes the
    initramfs; answers the kernel's and the image's paths."""
    for tool in ("dpkg-deb", "cpio", "ldd"):
        if shutil.which(tool) is None:
            raise Skip("%s is not installed (tools/install-deps.sh)" % tool)
    missing = [p for p in PROGRAMS if not os.path.exists(p)]
    if missing:
        raise Skip("%s missing (ppp, pppoe: tools/install-deps.sh)" % ", ".join(missing))
    busybox = "/bin/busybox"
    result = subprocess.run(["file", "-L", busybox], stdout=subprocess.PIPE, text=True) \
        if shutil.which("file") else None
    if not os.path.exists(busybox) or (result is not None and "statically linked" not in result.stdout):
        raise Skip("no static busybox (busybox-static: tools/install-deps.sh)")
    plugin_dirs = [os.path.join(PPPD_PLUGIN_DIR, d) for d in os.listdir(PPPD_PLUGIN_DIR)] \
        if os.path.isdir(PPPD_PLUGIN_DIR) else []
    plugins = [os.path.join(d, name) for d in plugin_dirs for name in ("pppoe.so", "rp-pppoe.so")
               if os.path.exists(os.path.join(d, name))]

    unpacked = os.path.join(work, "kernel")
    shutil.rmtree(unpacked, ignore_errors=True)
    subprocess.run(["dpkg-deb", "-x", kernel_deb, unpacked], check=True)
    kernels = [name for name in os.listdir(os.path.join(unpacked, "boot")) if name.startswith("vmlinuz-")]
    if len(kernels) != 1:
        raise Skip("the kernel package holds %d kernels" % len(kernels))
    kernel = os.path.join(work, "vmlinuz")
    shutil.copyfile(os.path.join(unpacked, "boot", kernels[0]), kernel)

    root = os.path.join(work, "initramfs")
    shutil.rmtree(root, ignore_errors=True)
    for folder in ("usr/bin", "usr/sbin", "usr/lib/x86_64-linux-gnu", "usr/lib64", "etc/ppp",
                   "proc", "sys", "dev", "tmp", "run", "root"):
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    # The host's merged /usr layout, so that its paths hold in the guest.
    for link in ("bin", "sbin", "lib", "lib64"):
        os.symlink("usr/" + link, os.path.join(root, link))
    os.makedirs(os.path.join(root, "var"))
    os.symlink("../run", os.path.join(root, "var", "run"))

    modules = module_paths(unpacked, MODULES)
    module_dir = os.path.join(root, "usr", "lib", "modules")
    os.makedirs(module_dir)
    for module in modules:
        shutil.copyfile(os.path.join(unpacked, module), os.path.join(module_dir, os.path.basename(module)))
    with open(os.path.join(root, "etc", "kova-modules"), "w") as f:
        f.write("\n".join(os.path.basename(m) for m in modules) + "\n")
    shutil.rmtree(unpacked, ignore_errors=True)

    copy_into(root, busybox, 0o755)
    for path in PROGRAMS + plugins + shared_libraries(PROGRAMS + plugins):
        copy_into(root, path)
    init = INIT.replace("@AC_MAC@", GUEST_AC_MAC).replace("@SERVER_MAC@", GUEST_SERVER_MAC) \
        .replace("@SERVER_ADDRESS@", GUEST_SERVER_ADDRESS).replace("@READY@", READY)
    files = {"init": (init, 0o755), "usr/sbin/kova-ac-stop": (AC_STOP, 0o755),
             "usr/sbin/kova-ac-start": (AC_START, 0o755),
             "etc/passwd": ("root:x:0:0:root:/root:/bin/sh\n", 0o644),
             "etc/group": ("root:x:0:\n", 0o644), "etc/ppp/options": ("", 0o644)}
    for name, (text, mode) in files.items():
        with open(os.path.join(root, name), "w") as f:
            f.write(text)
        os.chmod(os.path.join(root, name), mode)

    image = os.path.join(work, "initramfs.cpio")
    names = subprocess.run(["find", "."], cwd=root, stdout=subprocess.PIPE, check=True).stdout
    with open(image, "wb") as out:
        subprocess.run(["cpio", "--quiet", "-o", "-H", "newc", "-R", "0:0"], cwd=root, input=names,
                       stdout=out, check=True)
    shutil.rmtree(root, ignore_errors=True)
    return kernel, image


class Guest:
    """The guest on the concentrator's bridges; one boot serves every case."""

    def __init__(self, fixture, work, kernel_deb):
        self.fixture = fixture
        self.work = work
        self.kernel_deb = kernel_deb
        self.log_path = os.path.join(work, "serial.log")
        self.process = None
        self.lines = []
        self.partial = b""
        self.changed = threading.Condition()
        self.command_number = 0
        self.case_number = 0
        self.lock = threading.Lock()
        self.input_lock = threading.Lock()

    def tail(self):
        with self.changed:
            text = "\n".join(self.lines[-TAIL_LINES:])
            if self.partial:
                text += "\n" + self.partial.decode(errors="replace")
        return text

    def boot(self):
        qemu = shutil.which("qemu-system-x86_64")
        if qemu is None:
            raise Skip("qemu-system-x86_64 is not installed")
        if not self.kernel_deb or not os.path.exists(self.kernel_deb):
            raise Skip("no linux-image-6.1.*-amd64 package in %s (tools/install-deps.sh)" % KERNEL_DIR)
        if not os.path.exists("/dev/net/tun"):
            raise Skip("no /dev/net/tun")
        kernel, initramfs = build_initramfs(self.kernel_deb, self.work)
        pid = os.getpid()
        taps = []
        for k, bridge in enumerate((self.fixture.ac_bridge, self.fixture.server_bridge)):
            tap = "u%dt%d" % (pid, k)
            result = netns.run(["ip", "-n", self.fixture.ac, "tuntap", "add", "dev", tap, "mode", "tap"], check=False)
            if result.returncode != 0:
                raise Skip("cannot make a tap device: %s" % result.stderr.strip())
            self.fixture.ac_run("link", "set", tap, "master", bridge)
            self.fixture.ac_run("link", "set", tap, "up")
            taps.append(tap)
        args = ["ip", "netns", "exec", self.fixture.ac, qemu, "-accel", "tcg", "-m", "256", "-smp", "1",
                "-nodefaults", "-no-user-config", "-display", "none", "-serial", "stdio", "-monitor", "none",
                "-no-reboot", "-kernel", kernel, "-initrd", initramfs,
                "-append", "console=ttyS0,115200 rdinit=/init panic=-1 loglevel=4 net.ifnames=0"]
        for k, (tap, mac) in enumerate(zip(taps, (GUEST_AC_MAC, GUEST_SERVER_MAC))):
            args += ["-netdev", "tap,id=n%d,ifname=%s,script=no,downscript=no" % (k, tap),
                     "-device", "virtio-net-pci,netdev=n%d,mac=%s,romfile=" % (k, mac)]
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, start_new_session=True)
        self.fixture.processes.append(self.process)
        threading.Thread(target=self.read_console, daemon=True).start()
        start = time.time()
        if self.wait_for(lambda line: line.startswith(READY), READY_SECONDS) is None:
            raise Skip("no ready line from the guest within %d s" % READY_SECONDS)
        threading.Thread(target=self.nudge, daemon=True).start()
        return time.time() - start

    def read_console(self):
        while True:
            data = self.process.stdout.read1(4096)
            if not data:
                break
            self.log.write(data)
            self.log.flush()
            with self.changed:
                self.partial += data.replace(b"\r", b"")
                while b"\n" in self.partial:
                    line, self.partial = self.partial.split(b"\n", 1)
                    self.lines.append(line.decode(errors="replace"))
                self.changed.notify_all()
        with self.changed:
            self.changed.notify_all()

    def write(self, data):
        with self.input_lock:
            self.process.stdin.write(data)
            self.process.stdin.flush()

    def nudge(self):
        while self.process.poll() is None:
            time.sleep(NUDGE_SECONDS)
            try:
                self.write(b"\n")
            except (OSError, ValueError):
                return

    def wait_for(self, match, seconds, start=0):
        """The index of the first line from start on that matches, or None."""
        end = time.time() + seconds
        with self.changed:
            k = start
            while True:
                while k < len(self.lines):
                    if match(self.lines[k]):
                        return k
                    k += 1
                left = end - time.time()
                if left <= 0 or self.process.poll() is not None:
                    return None
                self.changed.wait(left)

    def shell(self, script, seconds=COMMAND_SECONDS):
        """Runs shell text in the guest; answers (status, output lines)."""
        with self.lock:
            self.command_number += 1
            marker = "@@kova-done %d" % self.command_number
            with self.changed:
                start = len(self.lines)
            self.write((script.rstrip("\n") + "\necho \"%s $?\"\n" % marker).encode())
            k = self.wait_for(lambda line: line.startswith(marker + " "), seconds, start)
            if k is None:
                raise RuntimeError("the guest did not finish a command in %d s:\n%s" % (seconds, self.tail()))
            with self.changed:
                return int(self.lines[k].split()[-1]), self.lines[start:k]

    def configure(self, case):
        """Starts the concentrator with a case's options; answers the line
        index from which the case's log begins (once the earlier case's
        processes are gone)."""
        self.case_number += 1
        status, output = self.shell(case_script(case, self.case_number))
        if status != 0:
            raise RuntimeError("the case's set-up failed: %s" % "\n".join(output))
        # The earlier case's processes are gone: what follows is this case's.
        with self.changed:
            return len(self.lines)

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            try:
                self.process.stdin.close()
            except OSError:
                pass
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()


def parse_value(text):
    if text in ("on", "yes", "true"):
        return True
    if text in ("off", "no", "false"):
        return False
    return text


class ControlServer:
    """The control socket: one request line, one answer line.
      configure KEY=VALUE ...   -> ok MARK   (keys: auth, account, secret,
                                   lcp_echo_interval, lcp_echo_failure, vj,
                                   ccp, ipv6, ac_name, service_name, extra
                                   (an option line of pppd; may repeat))
      shell TEXT                -> ok STATUS (the text runs in the guest)
      mark                      -> ok MARK   (the current line index)
    Anything that fails answers "error TEXT"."""

    def __init__(self, guest, path):
        self.guest = guest
        self.path = path
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.socket.bind(path)
        self.socket.listen(4)
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                connection, _ = self.socket.accept()
            except OSError:
                return
            threading.Thread(target=self.answer, args=(connection,), daemon=True).start()

    def answer(self, connection):
        with connection, connection.makefile("rw") as stream:
            for line in stream:
                try:
                    reply = "ok %s" % self.handle(line.rstrip("\n"))
                except Exception as error:  # the client sees every failure
                    reply = "error " + str(error).replace("\n", " | ")
                stream.write(reply + "\n")
                stream.flush()

    def handle(self, line):
        verb, _, rest = line.partition(" ")
        if verb == "configure":
            case = {"extra": []}
            for item in shlex.split(rest):
                key, _, value = item.partition("=")
                if key == "extra":
                    case["extra"].append(value)
                else:
                    case[key] = parse_value(value)
            return self.guest.configure(case)
        if verb == "shell":
            return self.guest.shell(rest)[0]
        if verb == "mark":
            with self.guest.changed:
                return len(self.guest.lines)
        raise ValueError("unknown request %r" % verb)

    def close(self):
        self.socket.close()


class Control:
    """The tests' side of the control socket and the serial log."""

    def __init__(self, path=None, log=None):
        self.path = path or os.environ["KOVA_PPP_GUEST"]
        self.log_path = log or os.environ["KOVA_PPP_GUEST_LOG"]
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.socket.connect(self.path)
        self.stream = self.socket.makefile("rw")

    def request(self, line):
        self.stream.write(line + "\n")
        self.stream.flush()
        reply = self.stream.readline().rstrip("\n")
        if not reply.startswith("ok "):
            raise RuntimeError("guest: %s" % reply)
        return reply[3:]

    def configure(self, **case):
        """Starts a case (Guest.configure's keys); answers its mark."""
        items = []
        for key, value in case.items():
            for v in (value if isinstance(value, list) else [value]):
                if isinstance(v, bool):
                    v = "on" if v else "off"
                items.append(shlex.quote("%s=%s" % (key, v)))
        return int(self.request("configure " + " ".join(items)))

    def shell(self, text):
        """Runs one line of shell text in the guest; answers its status."""
        return int(self.request("shell " + text.replace("\n", "; ")))

    def mark(self):
        return int(self.request("mark"))

    def lines(self, mark=0):
        with open(self.log_path, "rb") as f:
            text = f.read().replace(b"\r", b"").decode(errors="replace")
        return text.split("\n")[mark:]

    def wait_for(self, pattern, mark=0, seconds=20):
        """The first line from mark on that matches the pattern (a regular
        expression), waiting for it; None at the end of the time."""
        end = time.time() + seconds
        expression = re.compile(pattern)
        while True:
            for line in self.lines(mark):
                if expression.search(line):
                    return line
            if time.time() >= end:
                return None
            time.sleep(0.1)

    def pppd_frames(self, direction, mark=0):
        """pppd's "rcvd [...]" or "sent [...]" texts from mark on."""
        found = []
        for line in self.lines(mark):
            match = re.search(r"\b%s \[(.*)\]\s*$" % direction, line)
            if match:
                found.append(match.group(1))
        return found


def find_kernel_deb(folder):
    if not os.path.isdir(folder):
        return None
    debs = sorted(name for name in os.listdir(folder) if re.match(r"linux-image-6\.1\..*-amd64_.*\.deb$", name))
    return os.path.join(folder, debs[-1]) if debs else None


def main():
    import argparse
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", help="folder for the kernel, the initramfs and the serial log")
    parser.add_argument("--kernel-deb", help="the kernel package (default: the newest in .deps/kernel)")
    parser.add_argument("--keep", action="store_true", help="keep the run's folders")
    parser.add_argument("--timeout", type=float, default=netns.RUN_SECONDS)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command")
    if os.geteuid() != 0:
        print("guest: skipped: namespaces and tap devices need root", file=sys.stderr)
        return SKIP
    fixture = netns.PppoeFixture(args.keep)
    if args.work:
        os.makedirs(args.work, exist_ok=True)
    work = tempfile.mkdtemp(prefix="u%d-guest-" % os.getpid(), dir=args.work)
    guest = Guest(fixture, work, args.kernel_deb or find_kernel_deb(os.path.abspath(KERNEL_DIR)))
    control = None

    def stop(signum, frame):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, stop)
    try:
        try:
            fixture.setup()
            seconds = guest.boot()
        except (Skip, netns.Skip) as reason:
            print("guest: skipped: %s" % reason, file=sys.stderr)
            if guest.process is not None:
                print("guest: the end of the serial log:\n%s" % guest.tail(), file=sys.stderr)
            else:
                print("guest: no serial log: QEMU was not started", file=sys.stderr)
            return SKIP
        print("guest: ready after %.1f s" % seconds, file=sys.stderr)
        control = ControlServer(guest, os.path.join(work, "control"))
        env = fixture.environment()
        env["KOVA_PPP_GUEST"] = control.path
        env["KOVA_PPP_GUEST_LOG"] = guest.log_path
        env["KOVA_PPP_GUEST_MAC"] = GUEST_AC_MAC
        client = subprocess.Popen(["ip", "netns", "exec", fixture.client] + command, env=env,
                                  start_new_session=True)
        fixture.processes.append(client)
        try:
            status = client.wait(timeout=args.timeout)
        except subprocess.TimeoutExpired:
            print("guest: the command ran longer than %d s" % args.timeout, file=sys.stderr)
            status = 1
        if status not in (0, SKIP):
            print("guest: the end of the serial log:\n%s" % guest.tail(), file=sys.stderr)
        return status
    except KeyboardInterrupt:
        return 1
    finally:
        if control is not None:
            control.close()
        guest.stop()
        fixture.teardown()
        if args.keep:
            print("guest: the guest's folder is kept: %s" % work, file=sys.stderr)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
