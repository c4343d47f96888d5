#!/usr/bin/python3
"""The tray menu and the window's controls, read over AT-SPI as a screen reader reads them.

Starts, each in a fresh scratch folder and all in one process group: Xvfb, a session bus, the
accessibility bus (at-spi-bus-launcher, which brings up at-spi2-registryd), the tray host trayer,
and the salvadex program with Qt's accessibility bridge on. Then, only over the accessibility bus
and the X server:
  - the program is on the bus and its window's "🔄 Avvia Backup" button is in its tree;
  - "📱 Minimizza", pressed through its accessible action, hides the window in the tray;
  - a right click on the tray icon opens the menu, which the bus announces (Qt leaves pop-ups
    out of the tree, so a screen reader meets them through this event): a menu of the program
    holding the items "Ripristina" and "Esci";
  - "Ripristina", pressed through its accessible action, brings the window back.
Usage: tray_menu_atspi_test.py SALVADEX_EXE. Exit 0 passed, 1 failed, 77 skipped (a tool missing).
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
TOTAL_SECONDS = 90  # the whole test, whatever hangs
START_BUTTON = "\U0001F504 Avvia Backup"
TRAY_BUTTON = "\U0001F4F1 Minimizza"
MENU_ITEMS = ["Ripristina", "Esci"]


class Failure(Exception):
    pass


def skip(why):
    print("SKIPPED: " + why)
    sys.exit(SKIP)


def wait_for(what, check, seconds, pump=None):
    """Polls check() until it gives something true; fails naming what was awaited."""
    deadline = time.monotonic() + seconds
    while True:
        if pump:
            pump()
        result = check()
        if result:
            return result
        if time.monotonic() > deadline:
            raise Failure("timed out after %ss waiting for %s" % (seconds, what))
        time.sleep(0.05)


class Session:
    """Every process of the test in one process group, ended together."""

    def __init__(self, scratch):
        self.scratch = scratch
        self.group = 0
        self.processes = []

    def start(self, args, env=None, **kwargs):
        log = open(os.path.join(self.scratch, os.path.basename(args[0]) + ".log"), "ab")
        kwargs.setdefault("stdout", log)
        p = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stderr=log, process_group=self.group, **kwargs)
        if not self.group:
            self.group = p.pid
        self.processes.append(p)
        return p

    def end(self):
        if not self.group:
            return
        for sig, grace in ((signal.SIGTERM, 3), (signal.SIGKILL, 3)):
            try:
                os.killpg(self.group, sig)
            except ProcessLookupError:
                break
            deadline = time.monotonic() + grace
            while time.monotonic() < deadline and any(p.poll() is None for p in self.processes):
                time.sleep(0.05)
        for p in self.processes:
            if p.poll() is None:
                p.kill()
            p.wait(timeout=5)

    def show_logs(self):
        for name in sorted(os.listdir(self.scratch)):
            if name.endswith(".log"):
                with open(os.path.join(self.scratch, name), errors="replace") as f:
                    text = f.read().strip()
                if text:
                    print("--- %s\n%s" % (name, text[-3000:]))


def start_xvfb(session):
    read_end, write_end = os.pipe()
    xvfb = session.start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                         pass_fds=(write_end,))
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + 10
    os.set_blocking(read_end, False)
    while time.monotonic() < deadline and not number.endswith(b"\n") and xvfb.poll() is None:
        try:
            chunk = os.read(read_end, 16)
        except BlockingIOError:
            time.sleep(0.05)
            continue
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    if not number.strip():
        raise Failure("Xvfb did not report a display")
    return ":" + number.decode().strip()


def start_session_bus(session):
    bus = session.start(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE)
    os.set_blocking(bus.stdout.fileno(), False)
    address = b""
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and not address.endswith(b"\n") and bus.poll() is None:
        chunk = bus.stdout.read()
        if chunk:
            address += chunk
        else:
            time.sleep(0.05)
    if not address.strip():
        raise Failure("the session bus did not report its address")
    return address.decode().strip()


def accessibility_bus_up():
    """Whether the launcher owns its name on the session bus. Asked for before, the bus would
    start a second launcher of its own."""
    from gi.repository import Gio, GLib
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                          GLib.Variant("(s)", ("org.a11y.Bus",)), GLib.VariantType("(b)"),
                          Gio.DBusCallFlags.NONE, 5000, None)
    return reply.unpack()[0]


def find(accessible, role, name, depth=0):
    """The first accessible under accessible (itself included) with this role and name."""
    if accessible is None or depth > 12:
        return None
    if accessible.getRole() == role and accessible.name == name:
        return accessible
    for i in range(min(accessible.childCount, 100)):
        found = find(accessible.getChildAtIndex(i), role, name, depth + 1)
        if found:
            return found
    return None


def press(pyatspi, accessible):
    """Presses through the accessible's own action, as a screen reader's user does."""
    action = accessible.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    if "Press" not in names:
        raise Failure("%r offers no Press action (offers %s)" % (accessible.name, names))
    action.doAction(names.index("Press"))


def fresh(accessible):
    """The accessible with what the client library remembers of it and its children dropped:
    what it had read before the window was built would otherwise stand."""
    accessible.clearCache()
    return accessible


def showing(pyatspi, accessible):
    return fresh(accessible).getState().contains(pyatspi.STATE_SHOWING)


def run(exe, scratch, session):
    for folder in ("home", "config", "appdata"):
        os.makedirs(os.path.join(scratch, folder))
    env = dict(os.environ)
    env.update(HOME=os.path.join(scratch, "home"), XDG_CONFIG_HOME=os.path.join(scratch, "config"),
               APPDATA=os.path.join(scratch, "appdata"), XDG_RUNTIME_DIR=scratch)
    env.pop("AT_SPI_BUS_ADDRESS", None)
    os.environ.clear()
    os.environ.update(env)

    os.environ["DISPLAY"] = start_xvfb(session)
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = start_session_bus(session)
    session.start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
    wait_for("the accessibility bus", accessibility_bus_up, 10)
    # As wide as its icons, so that the one icon fills it.
    tray_host = session.start(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request"])

    program_env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    # A copy of its own: the program keeps its configuration beside itself.
    program_dir = os.path.join(scratch, "program")
    os.makedirs(program_dir)
    shutil.copy2(exe, program_dir)
    program = session.start([os.path.join(program_dir, os.path.basename(exe))], env=program_env, cwd=scratch)

    # Bound to the buses just started: imported only now.
    import pyatspi
    from gi.repository import GLib

    context = GLib.MainContext.default()

    def pump():
        while context.iteration(False):
            pass

    def the_program():
        if program.poll() is not None:
            raise Failure("salvadex ended by itself (status %s)" % program.returncode)
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.get_process_id() == program.pid:
                return app
        return None

    app = wait_for("salvadex on the accessibility bus", the_program, 20)
    start_button = wait_for("the window's %r button in the program's tree" % START_BUTTON,
                            lambda: find(fresh(app), pyatspi.ROLE_PUSH_BUTTON, START_BUTTON), 10)
    if not showing(pyatspi, start_button):
        raise Failure("the %r button is not showing" % START_BUTTON)
    tray_button = find(app, pyatspi.ROLE_PUSH_BUTTON, TRAY_BUTTON)
    if tray_button is None:
        raise Failure("no %r button in the program's tree" % TRAY_BUTTON)

    print("On the bus: salvadex with its %r button" % START_BUTTON)

    press(pyatspi, tray_button)
    wait_for("the window to hide", lambda: not showing(pyatspi, start_button), 10)
    if tray_host.poll() is not None:
        skip("trayer cannot start (is the trayer package installed?)")

    # The program's only window on screen is now its icon in the tray.
    def tray_icon_window():
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(program.pid)],
                               capture_output=True, text=True, timeout=10).stdout.split()
        return found[0] if len(found) == 1 else None

    icon = wait_for("the icon in the tray", tray_icon_window, 10)

    shown_menus = []

    def on_showing(event):
        if event.detail1 == 1 and event.source is not None and event.source.getRole() in (
                pyatspi.ROLE_POPUP_MENU, pyatspi.ROLE_MENU):
            shown_menus.append(event.source)

    pyatspi.Registry.registerEventListener(on_showing, "object:state-changed:showing")
    pump()
    subprocess.run(["xdotool", "mousemove", "--window", icon, "8", "8", "click", "3"], check=True, timeout=10)
    menu = wait_for("a menu announced on the bus after the right click on the icon",
                    lambda: shown_menus[-1] if shown_menus else None, 10, pump)

    print("Announced: %s %r of process %s" % (menu.getRoleName(), menu.name, menu.get_process_id()))
    if menu.get_process_id() != program.pid:
        raise Failure("the menu announced belongs to process %s, not to salvadex" % menu.get_process_id())
    if menu.getApplication() != app:
        raise Failure("the menu is not reachable as part of the program")
    items = [menu.getChildAtIndex(i) for i in range(menu.childCount)]
    names = [item.name for item in items]
    if names != MENU_ITEMS:
        raise Failure("the menu reads %s, not %s" % (names, MENU_ITEMS))
    for item in items:
        if item.getRole() != pyatspi.ROLE_MENU_ITEM:
            raise Failure("%r is a %s, not a menu item" % (item.name, item.getRoleName()))

    print("The menu reads: %s" % ", ".join("%s %r" % (item.getRoleName(), item.name) for item in items))

    press(pyatspi, items[0])
    wait_for("the window to come back after %r" % MENU_ITEMS[0], lambda: showing(pyatspi, start_button), 10)
    pyatspi.Registry.deregisterEventListener(on_showing, "object:state-changed:showing")
    if program.poll() is not None:
        raise Failure("salvadex ended (status %s)" % program.returncode)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    for tool in ("Xvfb", "trayer", "xdotool", "dbus-daemon"):
        if shutil.which(tool) is None:
            skip("%s is not installed" % tool)
    if not os.access("/usr/libexec/at-spi-bus-launcher", os.X_OK):
        skip("at-spi-bus-launcher is not installed (at-spi2-core)")
    try:
        import pyatspi  # noqa: F401  (only to know it is there)
    except ImportError:
        skip("pyatspi is not installed (python3-pyatspi)")

    scratch = tempfile.mkdtemp(prefix="salvadex-atspi-")
    session = Session(scratch)

    def out_of_time(signum, frame):
        raise Failure("the test ran past %s seconds" % TOTAL_SECONDS)

    signal.signal(signal.SIGALRM, out_of_time)
    signal.alarm(TOTAL_SECONDS)
    status = 0
    try:
        run(os.path.abspath(sys.argv[1]), scratch, session)
        print("PASSED: the window's controls and the tray menu are reachable over AT-SPI")
    except Failure as failure:
        print("FAILED: %s" % failure)
        status = 1
    finally:
        signal.alarm(0)
        session.end()
        if status:
            session.show_logs()
        shutil.rmtree(scratch, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
