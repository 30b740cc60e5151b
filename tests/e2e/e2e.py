"""The real hub, used only through what a screen reader sees (AT-SPI) and real
key events, against the development server, with files on disk checked after
each step. Run by run_e2e.sh inside a private session bus with the
accessibility bus, an X server and the development server running.

Environment: OSTREL_CENTRE (the program), DEVSERVER_URL, E2E_ARTIFACTS (where
screenshots and logs of a failure go), HOME (a scratch home)."""

import datetime
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import traceback
import urllib.request

import pyatspi

HOME = os.environ["HOME"]
SERVER = os.environ["DEVSERVER_URL"]
ARTIFACTS = os.environ["E2E_ARTIFACTS"]
SHARED = os.path.join(HOME, "Library/Application Support/studio.ostrel/shared")
PREFERENCES = os.path.join(HOME, ".config/studio.ostrel/OstrelCentre.conf")
LAUNCHED = os.path.join(HOME, ".local/share/ostrel/launched")

hub = None
hub_log = None
step_name = "start"


def step(name):
    global step_name
    step_name = name
    print(f"e2e: {name}", flush=True)


def wait_for(what, predicate, timeout=20.0):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            value = predicate()
            if value:
                return value
        except Exception:  # the tree changes while it is read
            pass
        time.sleep(0.15)
    raise AssertionError(f"timed out waiting for {what}")


def post(path):
    urllib.request.urlopen(urllib.request.Request(SERVER + path, data=b"", method="POST")).read()


def catalog():
    return json.loads(urllib.request.urlopen(SERVER + "/v1.json").read())


def artefact_of(release):
    """The file name the devserver serves a release under, which its faults are set on."""
    return release["downloadUrl"].rsplit("/", 1)[1]


def fault(kind, artefact):
    """From now on the devserver answers the artefact with this fault; "none" ends it."""
    post(f"/dev/fault/{kind}/{artefact}")


# --- the hub and its accessibility tree -----------------------------------------

def start_hub():
    global hub, hub_log
    hub_log = open(os.path.join(ARTIFACTS, "hub.log"), "a")
    hub = subprocess.Popen([os.environ["OSTREL_CENTRE"]], stdout=hub_log, stderr=subprocess.STDOUT)
    wait_for("the hub in the accessibility tree", app)


def stop_hub():
    global hub
    if hub and hub.poll() is None:
        hub.send_signal(signal.SIGTERM)
        hub.wait(10)
    hub = None
    wait_for("the hub to leave the accessibility tree", lambda: app() is None)


def app():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        child = desktop.getChildAtIndex(i)
        if child is not None and child.name == "OstrelCentre":
            return child
    return None


class TreeChanged(Exception):
    """The tree changed while it was read: what was read is not the whole of it."""


def nodes(root=None):
    """Every node under root, or TreeChanged: a child gone between counting
    and reading would hide its whole subtree, and a check that something is
    absent would pass on a part of the tree."""
    root = root if root is not None else app()
    if root is None:
        raise TreeChanged("no hub in the tree")
    stack = [root]
    while stack:
        node = stack.pop()
        yield node
        count = node.childCount
        children = [node.getChildAtIndex(i) for i in range(count)]
        if any(child is None for child in children) or node.childCount != count:
            raise TreeChanged(f"the children of {node.getRoleName()} '{node.name}' changed")
        stack.extend(reversed(children))


def showing(node):
    states = node.getState()
    return states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)


def usable(node):
    """Shown and not disabled. The toolkit reports its items enabled even
    when they are not, so what counts is what is shown: a page on its way
    out is hidden at once; the frame behind an open page is still shown, so
    a page is known closed by its Back button (frame_in_use)."""
    return showing(node) and node.getState().contains(pyatspi.STATE_ENABLED)


def find(role, name=None, prefix=None, shown=True):
    for node in nodes():
        if node.getRoleName() != role:
            continue
        if name is not None and node.name != name:
            continue
        if prefix is not None and not node.name.startswith(prefix):
            continue
        if shown and not usable(node):
            continue
        return node
    return None


def control(role, name=None, prefix=None, timeout=20.0):
    return wait_for(f"{role} '{name or prefix}'", lambda: find(role, name, prefix), timeout)


# The action a screen reader uses for each kind of control, by its name.
NAMED_ACTION = {"push button": "press", "page tab": "press", "radio button": "toggle", "check box": "toggle",
                "toggle button": "toggle"}


def act(node):
    """What a screen reader's "activate" does: the control's own named action
    (Press for buttons and tabs, Toggle for radio buttons and switches)."""
    wanted = NAMED_ACTION.get(node.getRoleName())
    action = node.queryAction()
    names = [action.getName(i).lower() for i in range(action.nActions)]
    if wanted is None or wanted not in names:
        raise AssertionError(f"{node.getRoleName()} '{node.name}' has no {wanted} action (actions: {names})")
    action.doAction(names.index(wanted))


press = act  # buttons and tabs
toggle = act  # radio buttons and switches


def type_into(node, text):
    node.queryComponent().grabFocus()
    wait_for("focus in the field", lambda: node.getState().contains(pyatspi.STATE_FOCUSED), 5)
    subprocess.run(["xdotool", "type", "--delay", "20", text], check=True)


def key(name):
    subprocess.run(["xdotool", "key", name], check=True)


def open_detail(app_name):
    press(control("push button", app_name))
    # The page opened takes input at once; one still sliding out does not.
    control("push button", "Назад")


def frame_in_use():
    """No page over the window: the sidebar is shown and no page's Back
    button is (a page on its way out is hidden at once)."""
    found = [n for n in nodes() if n.getRoleName() in ("page tab", "push button") and usable(n)]
    return any(n.getRoleName() == "page tab" for n in found) and not any(n.name == "Назад" for n in found)


def close_page():
    # The key goes through the X server, presses through the accessibility
    # bus: the next press waits until the key has closed the page.
    key("Escape")
    wait_for("the page to close", frame_in_use)


def texts():
    return [n.name for n in nodes() if n.getRoleName() in ("label", "heading", "alert") and usable(n)]


INTERACTIVE = {"push button", "page tab", "radio button", "check box", "toggle button", "text", "password text"}


def focused():
    for node in nodes():
        if node.getState().contains(pyatspi.STATE_FOCUSED):
            return node
    return None


def extents(node):
    return node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)


def on_screen(node, window):
    """Shown and wholly inside the window, as a person sees it."""
    if not showing(node):
        return False
    r, w = extents(node), extents(window)
    return (r.width > 0 and r.height > 0 and r.x >= w.x - 1 and r.y >= w.y - 1
            and r.x + r.width <= w.x + w.width + 1 and r.y + r.height <= w.y + w.height + 1)


def describe(node):
    return f"{node.getRoleName()} '{node.name}'"


def smallest_window():
    """The window at its minimum size (880 x 620), through the X server."""
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Ostrel$"], capture_output=True, text=True).stdout.split()
    assert ids, "no window named Ostrel"
    for wid in ids:
        subprocess.run(["xdotool", "windowsize", wid, "880", "620"], check=True)
    window = app().getChildAtIndex(0)
    wait_for("the window at 880 x 620", lambda: (extents(window).width, extents(window).height) == (880, 620))
    return window


def walk_by_tab(screen, window, extra=()):
    """Tab alone through the screen: every interactive control in its tree is
    reached, each is on screen when it has the focus, and no label sits
    inside a control as a node of its own."""
    def read_controls():
        found = {}
        for node in nodes():
            # A radio group is one stop, its checked button; the arrows reach the others.
            if node.getRoleName() == "radio button" and not node.getState().contains(pyatspi.STATE_CHECKED):
                continue
            if node.getRoleName() in INTERACTIVE and node.getState().contains(pyatspi.STATE_ENABLED) \
                    and node.getState().contains(pyatspi.STATE_VISIBLE):
                found[(node.getRoleName(), node.name)] = (node, [inner for inner in nodes(node) if inner != node])
        return found

    controls = {}
    for name, (node, inside) in wait_for(f"the controls of {screen}", read_controls).items():
        controls[name] = node
        for inner in inside:
            assert inner.getRoleName() in INTERACTIVE, f"{screen}: {describe(inner)} is a node inside {describe(node)}"
    wanted = set(controls) | set(extra)
    reached, hidden = set(), []
    previous = None
    for _ in range(200):
        key("Tab")
        now = wait_for("the focus to move", lambda: (lambda f: f if f is not None and f != previous else None)(focused()), 5)
        previous = now
        name = (now.getRoleName(), now.name)
        if name in reached and wanted <= reached:
            break
        reached.add(name)
        if not wait_for_quietly(lambda: on_screen(now, window)):
            hidden.append(describe(now))
    missing = sorted(wanted - reached)
    assert not missing, f"{screen}: Tab never reaches {missing}"
    assert not hidden, f"{screen}: focused out of sight: {hidden}"
    print(f"e2e:   {screen}: {len(reached)} stops, all in sight", flush=True)


def wait_for_quietly(predicate, timeout=2.0):
    try:
        return wait_for("", predicate, timeout)
    except AssertionError:
        return False


# --- files --------------------------------------------------------------------------

def record():
    if not os.path.exists(PREFERENCES):
        return {}
    for line in open(PREFERENCES, encoding="utf-8"):
        if line.startswith("ostrel.installed_apps="):
            value = line.split("=", 1)[1].strip()
            if value.startswith('"'):
                value = json.loads(value)
            return json.loads(value)
    return {}


def preference(key_name):
    if not os.path.exists(PREFERENCES):
        return None
    for line in open(PREFERENCES, encoding="utf-8"):
        if line.startswith(key_name + "="):
            return line.split("=", 1)[1].strip()
    return None


def downloads(artefact=""):
    """Partial downloads, and the named artefact, in the hub's downloads folder."""
    found = []
    for folder, _, files in os.walk(HOME):
        if "/OstrelCentre/downloads" in folder:
            found += [os.path.join(folder, f) for f in files
                      if f.endswith(".part") or (artefact and f == artefact)]
    return found


def marker(app_id):
    path = os.path.join(LAUNCHED, app_id)
    return open(path).read().strip() if os.path.exists(path) else None


# --- the journey ------------------------------------------------------------------------

def journey():
    apps = [a for a in catalog()["apps"] if "linux" in a.get("platforms", {})]
    first, second = apps[0], apps[1]
    faults = []

    step("register: the sign-in screen takes an e-mail and a password")
    # Three weeks of writing, so Discover opens with its Today panel.
    os.makedirs(os.path.join(SHARED, "activity"), exist_ok=True)
    today = datetime.date.today()
    with open(os.path.join(SHARED, "activity", "e2e.json"), "w") as f:
        json.dump({"appId": "e2e", "days": [{"date": str(today - datetime.timedelta(days=i)),
                                             "wordsWritten": 300 + 40 * i, "minutesActive": 20 + i} for i in range(21)]}, f)
    start_hub()
    type_into(control("text", "EMAIL"), "maria.zankovetska@example.com")
    type_into(control("password text", "ПАРОЛЬ"), "teatr-1854")  # named, as the e-mail field is
    press(control("push button", "Продовжити"))
    control("page tab", prefix="Каталог", timeout=30)
    # Discover opens at its top: its eyebrow line in the window, above the Today panel.
    control("heading", "СЬОГОДНІ", timeout=30)
    eyebrow = control("label", prefix="КАТАЛОГ, ")  # the "·" is not spoken
    time.sleep(1)  # whatever moves after the first frames has moved
    assert on_screen(eyebrow, app().getChildAtIndex(0)), \
        f"the eyebrow line is out of sight: {extents(eyebrow).y} above {extents(app().getChildAtIndex(0)).y}"
    session = json.load(open(os.path.join(SHARED, "session.json")))
    assert session["profile"]["email"] == "maria.zankovetska@example.com", session
    assert session.get("refreshToken") is None, "the refresh token reached the shared file"

    step(f"install {first['name']} from its detail page")
    open_detail(first["name"])
    press(control("push button", prefix="Встановити"))
    wait_for(f"{first['id']} to start", lambda: marker(first["id"]), 60)
    assert record()[first["id"]]["version"] == first["platforms"]["linux"]["version"], record()
    installed_program = open(os.path.expanduser(first["platforms"]["linux"]["installedAppPath"]), "rb").read()
    close_page()

    step(f"faults met installing {second['name']}")
    artefact = artefact_of(second["platforms"]["linux"])
    open_detail(second["name"])
    said = None
    for kind in ("404", "500", "wrong-digest", "drop"):
        fault(kind, artefact)
        press(control("push button", prefix="Встановити"))
        # The red line, read as an alert, with its own words for each fault.
        alert = wait_for(f"the alert for {kind}", lambda: (lambda a: a if a and a.name != said else None)(
            find("alert")), 90)
        said = alert.name
        faults.append((kind, said))
        assert downloads(artefact) == [], f"{kind} left {downloads(artefact)}"
        assert second["id"] not in record(), f"{kind} recorded the app"
        # A failure leaves the page with its message; coming back starts afresh.
        close_page()
        open_detail(second["name"])
    fault("stall", artefact)
    press(control("push button", prefix="Встановити"))
    press(control("push button", "Скасувати", timeout=30))
    wait_for("the cancellation said", lambda: "Завантаження скасоване." in texts())
    faults.append(("stall, then cancel", "Завантаження скасоване."))
    assert downloads(artefact) == [], f"a cancelled download left {downloads(artefact)}"
    fault("none", artefact)
    close_page()

    step("a newer catalog: the Library's badge and 'Оновити все'")
    post("/dev/catalog/newer")
    newer = {a["id"]: a for a in catalog()["apps"]}[first["id"]]["platforms"]["linux"]
    stop_hub()
    start_hub()
    library = control("page tab", "Бібліотека, 1 оновлення", timeout=30)
    # A refused update (wrong digest) leaves the installed program and its record as they were.
    newer_artefact = artefact_of(newer)
    fault("wrong-digest", newer_artefact)
    open_detail(first["name"])
    press(control("push button", prefix="Оновити"))
    faults.append(("wrong digest on an update", control("alert", timeout=60).name))
    assert downloads(newer_artefact) == [], f"a refused update left {downloads(newer_artefact)}"
    assert record()[first["id"]]["version"] != newer["version"], "a refused update was recorded"
    program = os.path.expanduser(first["platforms"]["linux"]["installedAppPath"])
    assert open(program, "rb").read() == installed_program, "a refused update touched the installed program"
    fault("none", newer_artefact)
    close_page()
    press(library)
    press(control("push button", "Оновити все"))
    wait_for("the recorded version to move on", lambda: record()[first["id"]]["version"] == newer["version"], 60)
    wait_for("the updated program to start", lambda: marker(first["id"]) == newer["version"], 30)
    control("page tab", "Бібліотека", timeout=30)  # nothing pending any more

    old = first["platforms"]["linux"]["version"]
    step(f"rollback: {first['name']} back to v{old} from its Library row, and updated again")
    updated_program = open(program, "rb").read()
    press(control("push button", f"Повернути v{old} {first['name']}", timeout=30))
    wait_for("the older version recorded", lambda: record()[first["id"]]["version"] == old, 30)
    assert open(program, "rb").read() == installed_program, "the rollback did not bring the older program back"
    control("page tab", "Бібліотека, 1 оновлення", timeout=30)  # the newer one waits again
    control("push button", f"Повернути v{newer['version']} {first['name']}", timeout=30)  # kept in its stead
    press(control("push button", "Оновити все"))
    wait_for("the newer version recorded again", lambda: record()[first["id"]]["version"] == newer["version"], 60)
    assert open(program, "rb").read() == updated_program, "the update taken again did not bring the newer program"
    control("page tab", "Бібліотека", timeout=30)

    step("the Projects tab opens a project in its app")
    os.makedirs(os.path.join(SHARED, "projects"), exist_ok=True)
    with open(os.path.join(SHARED, "projects", first["id"] + ".json"), "w") as f:
        json.dump({"appId": first["id"], "projects": [
            {"id": "rukopys", "title": "Наймичка", "lastOpenedAt": "2026-12-10T10:00:00Z", "wordCount": 48210}]}, f)
    os.remove(os.path.join(LAUNCHED, first["id"]))
    press(control("page tab", prefix="Проєкти"))
    press(control("push button", prefix="Наймичка"))
    wait_for(f"{first['id']} to open the project", lambda: marker(first["id"]), 30)

    step("every screen by Tab alone in the smallest window")
    window = smallest_window()
    # Each screen by a control that shows it has loaded.
    for tab, screen, loaded, extra in (
            ("Каталог", "Discover", ("push button", first["name"]), ()),
            ("Проєкти", "Projects", ("push button", None, "Наймичка"), ()),
            ("Бібліотека", "Library", ("push button", None, first["name"]), ()),
            ("Налаштування", "Settings", ("radio button", "Темна"), (("panel", "Система"),))):
        tab_node = control("page tab", prefix=tab)
        press(tab_node)
        wait_for(f"the {screen} tab chosen", lambda: tab_node.getState().contains(pyatspi.STATE_SELECTED))
        control(*loaded, timeout=30)
        walk_by_tab(screen, window, extra)
    # The detail page gives the focus back to the card that opened it.
    press(control("page tab", prefix="Каталог"))
    card = control("push button", first["name"])
    press(card)
    control("push button", "Назад")
    close_page()
    wait_for("the focus back on the card", lambda: (lambda f: f is not None and f.name == first["name"])(focused()))

    step("Settings: the dark theme is kept across a restart")
    press(control("page tab", "Налаштування"))
    toggle(control("radio button", "Темна"))
    wait_for("the choice to be stored", lambda: preference("ostrel.theme_mode") == "dark")
    notices = control("check box", "Сповіщати про оновлення")
    toggle(notices)
    wait_for("update notices turned off", lambda: preference("ostrel.update_notifications") == "off")
    toggle(notices)
    wait_for("update notices turned on", lambda: preference("ostrel.update_notifications") == "on")
    stop_hub()
    start_hub()
    press(control("page tab", "Налаштування", timeout=30))
    dark = control("radio button", "Темна")
    wait_for("the dark choice shown as chosen", lambda: dark.getState().contains(pyatspi.STATE_CHECKED))

    step("sign-out: the sign-in screen, session.json gone")
    press(control("push button", "Вийти"))
    dialog = control("dialog", "Вийти з Ostrel?")
    press(wait_for("the dialog's own 'Вийти'", lambda: next(
        (n for n in nodes(dialog) if n.getRoleName() == "push button" and n.name == "Вийти"), None)))
    control("heading", "Увійти у Ostrel", timeout=30)
    wait_for("session.json to go", lambda: not os.path.exists(os.path.join(SHARED, "session.json")))

    print("e2e: faults met through the window:")
    for kind, message in faults:
        print(f"  {kind}: {message}")


def save_failure():
    os.makedirs(ARTIFACTS, exist_ok=True)
    shot = os.path.join(ARTIFACTS, "screen.xwd")
    subprocess.run(["xwd", "-root", "-silent", "-out", shot], check=False)
    if shutil.which("convert"):
        subprocess.run(["convert", "xwd:" + shot, shot[:-4] + ".png"], check=False)
    try:
        with open(os.path.join(ARTIFACTS, "tree.txt"), "w") as out:
            for _ in range(20):  # a whole tree, read while nothing changed
                try:
                    lines = [f"{node.getRoleName()} {node.name!r} showing={showing(node)} usable={usable(node)}\n"
                             for node in nodes()]
                    break
                except TreeChanged as changed:
                    lines = [f"(the tree kept changing: {changed})\n"]
            out.writelines(lines)
    except Exception:
        pass


def main():
    os.makedirs(ARTIFACTS, exist_ok=True)
    try:
        journey()
        print("e2e: passed")
        return 0
    except Exception:
        traceback.print_exc()
        print(f"e2e: FAILED at '{step_name}'; screenshot, tree and hub log in {ARTIFACTS}", file=sys.stderr)
        save_failure()
        return 1
    finally:
        if hub and hub.poll() is None:
            hub.terminate()


if __name__ == "__main__":
    sys.exit(main())
