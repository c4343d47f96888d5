#!/usr/bin/python3
"""The tray menu and the window's controls, read over AT-SPI as a screen reader reads them.

Starts, each in a fresh scratch folder and all in one process group: Xvfb, the tray host trayer,
a session bus, the accessibility bus (at-spi-bus-launcher, which brings up at-spi2-registryd)
and the salvadex program with Qt's accessibility bridge on. Then, only over the accessibility bus,
the keyboard and the mouse:
  - the program is on the bus and its window's "🔄 Avvia Backup" button is in its tree;
  - "📱 Minimizza", pressed through its accessible action, hides the window in the tray;
  - a right click on the tray icon opens the menu, which the bus announces (Qt leaves pop-ups
    out of the tree, so a screen reader meets them through this event): a menu of the program
    holding the items "Ripristina", "Recupera file" and "Esci";
  - the Down key gives "Ripristina" the focus and the bus says so (what a screen reader speaks);
    Return brings the window back;
  - hidden again, the menu opened again, "Recupera file" pressed through its accessible action
    opens the window "Salvadex - Recupera file", whose controls are on the bus with their names;
  - the menu opened once more, "Esci" pressed through its accessible action ends the program.
Usage: tray_menu_atspi_test.py SALVADEX_EXE. Exit 0 passed, 1 failed, 77 skipped (a tool missing).
"""
import importlib.util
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
MENU_ITEMS = ["Ripristina", "Recupera file", "Esci"]
RECOVERY_TITLE = "Salvadex - Recupera file"
# The recovery window's controls by name; their headings carry some of the same names.
RECOVERY_CONTROLS = ["Cartelle di backup", "Contenuto della cartella scelta", "Cerca in tutti i backup",
                     "\U0001F50D Cerca", "Risultati della ricerca", "Versioni del file scelto", "Recupera",
                     "Recupera in\u2026", "Apri una copia", "\u23F9\uFE0F Ferma", "Avanzamento"]
# No folders chosen in this program: the window says so.
RECOVERY_STATUS = "Nessun backup da leggere: scegli prima le cartelle sorgente e destinazione"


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
        self.group = 0
        self.processes = []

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


def start_display_with_tray(session):
    """Xvfb and trayer on it, once trayer has its window. Another X server ending on the machine
    can take the new display's socket away before trayer connects: then a fresh display."""
    for _ in range(3):
        display = start_xvfb(session)
        env = dict(os.environ, DISPLAY=display)
        # As wide as its icons, so that the one icon fills it.
        tray_host = session.start(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request"], env=env)

        def trayer_window():
            if tray_host.poll() is not None:
                return "ended"
            found = subprocess.run(["xdotool", "search", "--class", "trayer"], env=env, capture_output=True,
                                   text=True, timeout=10).stdout.split()
            return "up" if found else None

        if wait_for("trayer's window", trayer_window, 10) == "up":
            return display
        session.end()
    raise Failure("trayer could not start on three displays in a row")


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


def find_where(accessible, check, depth=0):
    """The first accessible under accessible (itself included) for which check holds."""
    if accessible is None or depth > 12:
        return None
    if check(accessible):
        return accessible
    for i in range(min(accessible.childCount, 100)):
        found = find_where(accessible.getChildAtIndex(i), check, depth + 1)
        if found:
            return found
    return None


def find(accessible, role, name):
    """The first accessible under accessible (itself included) with this role and name."""
    return find_where(accessible, lambda a: a.getRole() == role and a.name == name)


def find_named(accessible, name, skip_role):
    """The first accessible under accessible (itself included) with this name, of any role but
    skip_role."""
    return find_where(accessible, lambda a: a.name == name and a.getRole() != skip_role)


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


class Events:
    """What the bus announces: menus shown and menu items given the focus, in order."""

    def __init__(self, pyatspi, context):
        self.pyatspi = pyatspi
        self.context = context
        self.menus = []
        self.focused_items = []
        pyatspi.Registry.registerEventListener(self.on_showing, "object:state-changed:showing")
        pyatspi.Registry.registerEventListener(self.on_focused, "object:state-changed:focused")

    def on_showing(self, event):
        if event.detail1 == 1 and event.source is not None and event.source.getRole() in (
                self.pyatspi.ROLE_POPUP_MENU, self.pyatspi.ROLE_MENU):
            self.menus.append(event.source)

    def on_focused(self, event):
        if event.detail1 == 1 and event.source is not None and event.source.getRole() == self.pyatspi.ROLE_MENU_ITEM:
            self.focused_items.append(event.source)

    def pump(self):
        while self.context.iteration(False):
            pass

    def next_of(self, what, events, action):
        """The first of events announced after action."""
        self.pump()
        count = len(events)
        action()
        return wait_for(what, lambda: events[count] if len(events) > count else None, 10, self.pump)


class Program:
    """The running salvadex as the accessibility bus and the X server show it."""

    def __init__(self, pyatspi, process, app):
        self.pyatspi = pyatspi
        self.process = process
        self.app = app

    def button(self, name):
        found = wait_for("the window's %r button in the program's tree" % name,
                         lambda: find(fresh(self.app), self.pyatspi.ROLE_PUSH_BUTTON, name), 10)
        return found

    def hide_in_tray(self, start_button):
        """Hides the window through "📱 Minimizza"; the icon's X window once it is in the tray."""
        press(self.pyatspi, self.button(TRAY_BUTTON))
        wait_for("the window to hide", lambda: not showing(self.pyatspi, start_button), 10)

        # The program's only window on screen is now its icon in the tray.
        def icon_window():
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid)],
                                   capture_output=True, text=True, timeout=10).stdout.split()
            return found[0] if len(found) == 1 else None

        return wait_for("the icon in the tray", icon_window, 10)

    def open_tray_menu(self, events, icon):
        """Right-clicks the icon; the menu's items, as the bus announces the menu."""
        # trayer moves its panel as the icon joins it: click once the icon stays where it is.
        places = []

        def settled():
            places.append(subprocess.run(["xdotool", "getwindowgeometry", "--shell", icon], capture_output=True,
                                         text=True, timeout=10).stdout)
            return len(places) >= 4 and places[-1] and len(set(places[-4:])) == 1

        wait_for("the icon to settle in the tray", settled, 10)
        menu = events.next_of("a menu announced on the bus after the right click on the icon", events.menus,
                              lambda: subprocess.run(["xdotool", "mousemove", "--window", icon, "8", "8", "click", "3"],
                                                     check=True, timeout=10))
        print("Announced: %s %r of process %s" % (menu.getRoleName(), menu.name, menu.get_process_id()))
        if menu.get_process_id() != self.process.pid:
            raise Failure("the menu announced belongs to process %s, not to salvadex" % menu.get_process_id())
        if menu.getApplication() != self.app:
            raise Failure("the menu is not reachable as part of the program")
        items = [menu.getChildAtIndex(i) for i in range(menu.childCount)]
        names = [item.name for item in items]
        if names != MENU_ITEMS:
            raise Failure("the menu reads %s, not %s" % (names, MENU_ITEMS))
        for item in items:
            if item.getRole() != self.pyatspi.ROLE_MENU_ITEM:
                raise Failure("%r is a %s, not a menu item" % (item.name, item.getRoleName()))
        print("The menu reads: %s" % ", ".join("%s %r" % (item.getRoleName(), item.name) for item in items))
        return menu, items


def start_program(exe, scratch, session):
    """The program on the X server and the buses of os.environ, in a copy of its own: it keeps
    its configuration beside itself."""
    program_dir = os.path.join(scratch, "program")
    os.makedirs(program_dir)
    shutil.copy2(exe, program_dir)
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    return session.start([os.path.join(program_dir, os.path.basename(exe))], env=env, cwd=scratch)


def run(exe, scratch, session):
    for folder in ("home", "config", "appdata"):
        os.makedirs(os.path.join(scratch, folder))
    env = dict(os.environ)
    env.update(HOME=os.path.join(scratch, "home"), XDG_CONFIG_HOME=os.path.join(scratch, "config"),
               APPDATA=os.path.join(scratch, "appdata"), XDG_RUNTIME_DIR=scratch)
    env.pop("AT_SPI_BUS_ADDRESS", None)
    os.environ.clear()
    os.environ.update(env)

    os.environ["DISPLAY"] = start_display_with_tray(session)
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = start_session_bus(session)
    session.start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
    wait_for("the accessibility bus", accessibility_bus_up, 10)
    process = start_program(exe, scratch, session)

    # Bound to the buses just started: imported only now.
    import pyatspi
    from gi.repository import GLib

    def on_the_bus():
        if process.poll() is not None:
            raise Failure("salvadex ended by itself (status %s)" % process.returncode)
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.get_process_id() == process.pid:
                return app
        return None

    program = Program(pyatspi, process, wait_for("salvadex on the accessibility bus", on_the_bus, 20))
    start_button = program.button(START_BUTTON)
    if not showing(pyatspi, start_button):
        raise Failure("the %r button is not showing" % START_BUTTON)
    print("On the bus: salvadex with its %r button" % START_BUTTON)
    events = Events(pyatspi, GLib.MainContext.default())

    # "Ripristina" from the keyboard, as a screen reader's user picks it: the bus says which
    # item has the focus (what the screen reader speaks), then Return.
    menu, items = program.open_tray_menu(events, program.hide_in_tray(start_button))
    item = events.next_of("an item of the menu to take the focus from the keyboard", events.focused_items,
                          lambda: subprocess.run(["xdotool", "key", "Down"], check=True, timeout=10))
    if item.name != MENU_ITEMS[0] or item.parent != menu:
        raise Failure("the focus went to %r, not to %r in the menu" % (item.name, MENU_ITEMS[0]))
    print("Focused from the keyboard: %s %r" % (item.getRoleName(), item.name))
    subprocess.run(["xdotool", "key", "Return"], check=True, timeout=10)
    wait_for("the window to come back after %r" % MENU_ITEMS[0], lambda: showing(pyatspi, start_button), 10)

    # "Recupera file" from the menu opened again: the recovery window, its controls named.
    icon = program.hide_in_tray(start_button)
    menu, items = program.open_tray_menu(events, icon)
    press(pyatspi, items[1])
    window = wait_for("the window %r on the bus after %r" % (RECOVERY_TITLE, MENU_ITEMS[1]),
                      lambda: find_named(fresh(program.app), RECOVERY_TITLE, None), 10)
    for name in RECOVERY_CONTROLS:
        control = wait_for("the control %r in the window %r" % (name, RECOVERY_TITLE),
                           lambda: find_named(fresh(window), name, pyatspi.ROLE_LABEL), 10)
        print("In %r: %s %r" % (RECOVERY_TITLE, control.getRoleName(), control.name))
    wait_for("%r said in the window" % RECOVERY_STATUS, lambda: find(fresh(window), pyatspi.ROLE_LABEL, RECOVERY_STATUS), 10)
    # Without a window manager the window covers the tray: moved below it, the icon is clicked.
    subprocess.run(["xdotool", "search", "--name", "^%s$" % RECOVERY_TITLE, "windowmove", "%@", "0", "100"],
                   check=True, timeout=10)

    # "Esci", pressed through its accessible action in the menu opened once more, ends the program.
    menu, items = program.open_tray_menu(events, icon)
    press(pyatspi, items[2])
    wait_for("salvadex to end after %r" % MENU_ITEMS[2], lambda: process.poll() is not None, 10, events.pump)
    if process.returncode != 0:
        raise Failure("salvadex ended with status %s after %r" % (process.returncode, MENU_ITEMS[2]))


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    for tool in ("Xvfb", "trayer", "xdotool", "dbus-daemon"):
        if shutil.which(tool) is None:
            skip("%s is not installed" % tool)
    if not os.access("/usr/libexec/at-spi-bus-launcher", os.X_OK):
        skip("at-spi-bus-launcher is not installed (at-spi2-core)")
    # Found, not imported: it binds to the buses it sees when imported.
    if importlib.util.find_spec("pyatspi") is None:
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
