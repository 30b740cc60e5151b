"""The hub by keys alone with a real screen reader: Orca in Ukrainian, its
speech going through speech-dispatcher into a file instead of a sound card.
Each step presses real keys (xdotool into the focused window) and waits for
what Orca says (the "SPEECH OUTPUT" lines of its debug log) and where its
focus is ("locusOfFocus"). Run by run_e2e.sh (E2E_JOURNEY=screen_reader)
inside the same private world as the journey of e2e.py.

Orca missing is a skip (exit 77) on a developer's machine, a failure where
CI is set: scripts/setup installs it."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

import e2e
from e2e import artefact_of, fault, post, step, wait_for

ARTIFACTS = os.environ["E2E_ARTIFACTS"]
ORCA_LOG = os.path.join(ARTIFACTS, "orca-debug.out")
# Generous: Orca, the synthesiser queue and the hub share a busy machine.
WAIT = 45.0

processes = []


# --- Orca and speech-dispatcher ----------------------------------------------------------

# Orca's debug file line-buffered (the journey waits on it), and its "another
# Orca runs" check, which looks at every process of this user on the machine
# rather than at this private session, skipped. Nothing else of Orca changes.
LAUNCHER = r"""
import builtins, sys
path = sys.argv[1]
_open = builtins.open
def _line_buffered(file, mode='r', *a, **k):
    if file == path and 'w' in mode:
        return _open(file, mode, 1, encoding='utf-8')
    return _open(file, mode, *a, **k)
builtins.open = _line_buffered
g = {'__name__': 'orca_launcher', '__file__': '/usr/bin/orca'}
exec(compile(_open('/usr/bin/orca').read(), '/usr/bin/orca', 'exec'), g)
g['otherOrcas'] = lambda: []
sys.argv = ['orca', '--debug-file', path]
sys.exit(g['main']())
"""


def ukrainian_locale(work):
    """Orca's role and state words come from gettext: a Ukrainian locale, built
    into the work folder when the system has none."""
    listed = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.lower().split()
    if "uk_ua.utf8" in listed:
        return {}
    folder = os.path.join(work, "locale")
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["localedef", "-i", "uk_UA", "-f", "UTF-8", os.path.join(folder, "uk_UA.UTF-8")],
                   check=True, capture_output=True)
    return {"LOCPATH": folder}


def start_orca(work):
    speechd = os.path.join(work, "speechd")
    os.makedirs(os.path.join(speechd, "modules"))
    spoken = os.path.join(ARTIFACTS, "spoken.txt")
    open(spoken, "w").close()
    with open(os.path.join(speechd, "speechd.conf"), "w") as f:
        f.write(f'LogLevel 3\nLogDir "{speechd}"\nSymbolsPreproc "char"\n'
                'SymbolsPreprocFile "symbols.dic"\nSymbolsPreprocFile "emojis.dic"\n'
                'SymbolsPreprocFile "orca.dic"\nSymbolsPreprocFile "orca-chars.dic"\n'
                'AddModule "file" "sd_generic" "file.conf"\nDefaultModule file\nDefaultLanguage "uk"\n'
                'AudioOutputMethod "alsa"\n')
    with open(os.path.join(speechd, "modules", "file.conf"), "w") as f:
        f.write(f"GenericExecuteSynth \"printf '%s\\\\n' \\'$DATA\\' >> '{spoken}'\"\n"
                'GenericMaxChunkLength 100000\nGenericDelimiters ""\n'
                'GenericLanguage "uk" "uk" "utf-8"\nAddVoice "uk" "MALE1" "uk"\nDefaultVoice "uk"\n')
    # The module opens a sound device it never plays on: ALSA's null device.
    with open(os.path.join(os.environ["HOME"], ".asoundrc"), "w") as f:
        f.write("pcm.!default { type null }\nctl.!default { type hw card 0 }\n")
    env = dict(os.environ, LANG="uk_UA.UTF-8", LC_ALL="uk_UA.UTF-8", **ukrainian_locale(work))
    socket = os.path.join(speechd, "sock")
    processes.append(subprocess.Popen(
        ["speech-dispatcher", "-s", "-t", "0", "-C", speechd, "-c", "unix_socket", "-S", socket, "-L", speechd],
        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    wait_for("speech-dispatcher's socket", lambda: os.path.exists(socket), WAIT)
    launcher = os.path.join(work, "orca-launcher.py")
    with open(launcher, "w") as f:
        f.write(LAUNCHER)
    open(ORCA_LOG, "w").close()
    orca_out = open(os.path.join(ARTIFACTS, "orca.out"), "w")
    processes.append(subprocess.Popen(["/usr/bin/python3", launcher, ORCA_LOG],
                                      env=dict(env, SPEECHD_ADDRESS="unix_socket:" + socket),
                                      stdout=orca_out, stderr=subprocess.STDOUT))
    wait_for("Orca to start", lambda: "ORCA: Starting registry" in log(), WAIT)


def stop_all():
    for p in reversed(processes):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()


# --- what Orca said ------------------------------------------------------------------------

def log():
    with open(ORCA_LOG, encoding="utf-8", errors="replace") as f:
        return f.read()


def mark():
    return len(log())


# An utterance may span lines (a failure's details).
SPEECH = re.compile(r"SPEECH OUTPUT: '(.*?)' ?\{'established'", re.S)
FOCUS = re.compile(r"locusOfFocus: (\[.*?\])")


def said_since(offset):
    return [m.group(1) for m in SPEECH.finditer(log()[offset:])]


def focus_now():
    found = FOCUS.findall(log())
    return found[-1] if found else ""


def hear(offset, pattern, what=None):
    """Waits until Orca says something matching pattern after offset; returns it."""
    rx = re.compile(pattern, re.S)
    return wait_for(what or f"Orca to say /{pattern}/",
                    lambda: next((s for s in said_since(offset) if rx.search(s)), None), WAIT)


def focus_on(pattern, what=None):
    rx = re.compile(pattern)
    return wait_for(what or f"Orca's focus on /{pattern}/", lambda: rx.search(focus_now()) and focus_now(), WAIT)


def key(name):
    subprocess.run(["xdotool", "key", "--clearmodifiers", name], check=True)


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "40", text], check=True)


def press(name, pattern, what=None):
    """Presses a key and waits for Orca to answer with pattern; returns what it said."""
    offset = mark()
    key(name)
    return hear(offset, pattern, what)


def tab_to(pattern, presses=40, key_name="Tab"):
    """Tab until Orca's focus matches; each press waits for the focus to move."""
    rx = re.compile(pattern)
    for _ in range(presses):
        if rx.search(focus_now()):
            return
        before = focus_now()
        key(key_name)
        wait_for("the focus to move", lambda: focus_now() != before, WAIT)
    assert rx.search(focus_now()), f"Tab never brought the focus to /{pattern}/ (it is on {focus_now()})"


def focus_window():
    wid = wait_for("the hub's window", lambda: subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--name", "^Ostrel"], capture_output=True, text=True).stdout.split(), WAIT)
    subprocess.run(["xdotool", "windowfocus", "--sync", wid[0]], check=False)


def start_hub():
    offset = mark()
    e2e.start_hub()
    focus_window()
    return offset


# --- the journey -----------------------------------------------------------------------------

def journey():
    step("sign-in: the error is said as it appears; the new frame starts on its tab")
    offset = start_hub()
    hear(offset, r"EMAIL", "the e-mail field said")
    focus_on(r"text \| EMAIL")
    type_text("olena")
    key("Return")
    focus_on(r"password text \| ПАРОЛЬ")
    type_text("secret-pass")
    said = press("Return", r"Введи коректний email", "the sign-in error said")
    assert said.startswith("сповіщення"), said
    key("shift+Tab")
    focus_on(r"text \| EMAIL")
    key("End")
    type_text("@example.com")
    key("Tab")
    focus_on(r"password text \| ПАРОЛЬ")
    offset = mark()
    key("Return")
    # Not left on the password field that went with the sign-in screen.
    focus_on(r"page tab \| Каталог", "the focus on the Каталог tab after sign-in")
    hear(offset, r"^Каталог вкладка сторінки", "the Каталог tab said after sign-in")

    step("the tab strip: a tab list with its place, current tab, arrows")
    said = press("KP_Enter", r"\d+ з \d+", "Orca's 'where am I' on the tab")
    assert "1 з 4" in said, f"the first tab's place: {said}"
    press("Down", r"^Проєкти вкладка сторінки", "Down to the next tab")
    focus_on(r"page tab \| Проєкти")
    said = press("KP_Enter", r"\d+ з \d+", "Orca's 'where am I' on the second tab")
    assert "2 з 4" in said, f"the second tab's place: {said}"
    press("Up", r"^Каталог вкладка сторінки", "Up back to the first tab")

    step("an app's page: named as it opens; install said; the focus on 'Запустити'")
    tab_to(r"push button \| Tamrin")
    offset = mark()
    key("Return")
    hear(offset, r"^Tamrin форма", "the page's name as it opens")
    focus_on(r"push button \| Встановити", "the focus on the install button")
    offset = mark()
    key("space")
    hear(offset, r"^сповіщення Встановлено успішно", "the finished install said")
    focus_on(r"push button \| Запустити\]", "the focus on 'Запустити' after the install")
    key("Escape")
    focus_on(r"push button \| Tamrin")

    step("a failed download: the error said, the focus on 'Деталі', the copy said")
    halvo = next(a for a in e2e.catalog()["apps"] if a["name"] == "Halvo")
    artefact = artefact_of(halvo["platforms"]["linux"])
    fault("500", artefact)
    tab_to(r"push button \| Halvo")
    key("Return")
    focus_on(r"push button \| Встановити")
    offset = mark()
    key("space")
    hear(offset, r"^сповіщення Помилка завантаження", "the download error said")
    focus_on(r"push button \| Деталі", "the focus on 'Деталі' after the error")
    press("space", r"^сповіщення .*скопійовано в буфер обміну", "the copy said")
    fault("none", artefact)
    key("Escape")
    focus_on(r"push button \| Halvo")

    step("a stalled download: its progress said; the focus on 'Скасувати'")
    kvitka = next(a for a in e2e.catalog()["apps"] if a["name"] == "Kvitka")
    artefact = artefact_of(kvitka["platforms"]["linux"])
    fault("stall", artefact)
    tab_to(r"push button \| Kvitka")
    key("Return")
    focus_on(r"push button \| Встановити")
    offset = mark()
    key("space")
    focus_on(r"push button \| Скасувати")
    hear(offset, r"^сповіщення Завантажено 50 відсотків", "the download's progress said")
    press("space", r"^сповіщення Завантаження скасоване", "the cancellation said")
    fault("none", artefact)
    key("Escape")
    focus_on(r"push button \| Kvitka")

    step("a tab chosen with Return: the new screen said; the theme choice is one radio group")
    tab_to(r"page tab \| Налаштування", 40, "shift+Tab")
    offset = mark()
    key("Return")
    hear(offset, r"^Ostrel Vududi\. заголовок", "the Settings screen said")
    focus_on(r"heading \| Ostrel Vududi\.", "the focus on the Settings heading")
    # Tab goes on from the heading into the screen, not back to the sidebar.
    press("Tab", r"^Акаунт: .* панель", "Tab from the heading to the screen's first stop, the account")
    tab_to(r"radio button")
    chosen = focus_now()
    press("Right", r"^виділена", "the next choice said as chosen")
    moved = focus_on(r"radio button", "the focus on a radio button")
    assert moved != chosen, f"Right kept the focus on {chosen}"
    press("Left", r"^виділена", "the choice before said as chosen")
    focus_on(re.escape(chosen))
    # One stop: Tab leaves the group at once.
    press("Tab", r"Сповіщати про оновлення", "Tab from the group to the next control")

    step("a start with a saved session lands on its tab; 'Оновити все' said, the focus on the first row")
    post("/dev/catalog/newer")
    e2e.stop_hub()
    offset = start_hub()
    focus_on(r"page tab \| Каталог", "the focus on the Каталог tab at start")
    hear(offset, r"^Каталог вкладка сторінки")
    tab_to(r"page tab \| Бібліотека")
    offset = mark()
    key("Return")
    hear(offset, r"^Те, що в тебе на диску\. заголовок", "the Library screen said")
    tab_to(r"push button \| Оновити все")
    offset = mark()
    key("space")
    hear(offset, r"^сповіщення Оновлено: ", "the result of 'Оновити все' said")
    focus_on(r"push button \| Tamrin\]", "the focus on the first row after 'Оновити все'")


def main():
    if not shutil.which("orca") or not os.path.exists("/usr/bin/orca"):
        if os.environ.get("CI"):
            print("screen reader: Orca is missing (scripts/setup installs it)", file=sys.stderr)
            return 1
        print("screen reader: Orca is not installed: skipped")
        return 77
    os.makedirs(ARTIFACTS, exist_ok=True)
    work = tempfile.mkdtemp()
    try:
        start_orca(work)
        journey()
        print("screen reader: passed")
        return 0
    except Exception:
        traceback.print_exc()
        print(f"screen reader: FAILED at '{e2e.step_name}'; Orca's log and what it said in {ARTIFACTS}",
              file=sys.stderr)
        e2e.save_failure()
        return 1
    finally:
        if e2e.hub and e2e.hub.poll() is None:
            e2e.hub.terminate()
        stop_all()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
