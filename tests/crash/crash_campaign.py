#!/usr/bin/env python3
"""Crash campaign for the storage core and for sync imports.

Storage rounds: starts the test server on a fresh library, drives bursts of note creates and
updates, Markdown imports and single-note exports from two client threads, and kills the server
with SIGKILL at a random moment. After each kill the library is reopened: "app.db" must pass PRAGMA
integrity_check, every write whose reply arrived must be there (a note holds the content last
confirmed, or the one that was in flight when the server died), and every exported file must be
whole (one of the contents written to it, never a cut copy). The next round starts the server on
the same library.

Sync rounds: three packages (two exported by the program from libraries of their own, one made
from the second without its database and with only "sources" cleared by an overwrite) are imported
from a file or pulled from a WebDAV folder (`rclone serve webdav`), in merge or overwrite mode, into
one library, and the server is killed at a random moment of the run, mostly late in it. The server
is then started once more and stopped: "app.db" must pass integrity_check, nothing of the run may be
left behind, and the library (notes, every asset file, "settings.json") must be exactly the one
before the run or exactly the one the package makes of it, with the replaced database kept as
"app.db.before-sync".

Update rounds: the test server's updater installs a signed package of a newer release from a
loopback update server into a release tree that also holds the user's own files (a note, a
portable data folder), and the server is killed at a random moment of the download, the check, the
unpacking or, mostly, the moves that put the entries in place. Right after the kill the tree must
hold a program to start; the server is then started once more (its start completes or undoes the
install): the tree must be exactly the old release or exactly the new one, with the user's files
as they were and nothing of the install left behind. Half the trees come from a release whose
marker records what it installed, half from an older one whose marker records nothing.

    crash_campaign.py --server build/tests/support/cairnote-testserver --rounds 100 --sync-rounds 100
    crash_campaign.py --server build/tests/support/cairnote-testserver --rounds 0 --update-rounds 100

Failing-install rounds: the same imports and pulls with the test server's fault switch
(CAIRNOTE_TEST_SYNC_INSTALL_FAULT=N) refusing one of the renames that put the package in place, as a
disk can. An import refused before the database is in place must answer its error and leave the
library and the copies kept by earlier imports exactly as they were; the program goes on with that
library, and a note written after the refusal must still be there after a start (a refused package
is never applied later). One that got past that point must be the new library, with what it replaced
kept. Some rounds also kill the server during the failing run. After each round the library is the
old one or the new one, whole.

    crash_campaign.py --server build/tests/support/cairnote-testserver --rounds 100 --sync-rounds 100
    crash_campaign.py --server build/tests/support/cairnote-testserver --rounds 0 --failing-install-rounds 100

Every step (--every-step): an overwrite and a merge of a small package into a library that holds
copies kept by earlier imports, killed by the test server itself (CAIRNOTE_TEST_SYNC_KILL_AT_STEP=N:
SIGKILL just before the Nth file-system step of the import) at each step in turn, from making the
staging folder to the last step of the import's end. After each kill a start must leave the old
library (killed before the journal was written) or the new one with what it replaced kept, no
journal and no staging folder, and a next import must work.

    crash_campaign.py --server build/tests/support/cairnote-testserver --rounds 0 --every-step

Exit status 0 when every round held, 1 with the failures listed otherwise.
"""

import argparse
import base64
import hashlib
import json
import os
import random
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request
import zipfile


class Server:
    def __init__(self, program, data_dir, env=None, stderr=subprocess.DEVNULL):
        self.process = subprocess.Popen(
            [program, "--data-dir", data_dir, "--port", "0"],
            stdout=subprocess.PIPE, stderr=stderr, text=True,
            env=dict(os.environ, **env) if env else None)
        line = self.process.stdout.readline()
        prefix = "listening on "
        if not line.startswith(prefix):
            self.process.kill()
            raise RuntimeError(f"the test server did not start: {line!r}")
        self.base = line[len(prefix):].strip()

    def call(self, command, args):
        """The command's value; raises CommandFailed for an error reply, OSError when the server is gone."""
        request = urllib.request.Request(
            f"{self.base}/__ipc/{command}", data=json.dumps(args).encode(),
            headers={"Content-Type": "application/json"}, method="POST")
        with urllib.request.urlopen(request, timeout=60) as response:
            envelope = json.loads(response.read())
        if not envelope["ok"]:
            raise CommandFailed(f"{command}: {envelope['error']}")
        return envelope["value"]

    def kill(self):
        self.process.send_signal(signal.SIGKILL)
        self.process.wait()


class CommandFailed(Exception):
    pass


class Ledger:
    """What the clients know was written (a reply arrived) and what may have been (sent, no reply)."""

    def __init__(self):
        self.lock = threading.Lock()
        self.notes = {}         # note id -> set of acceptable contents (confirmed, plus one in flight)
        self.imported = set()   # contents of imported files whose import reply arrived
        self.exports = {}       # file path -> every content ever sent to it
        self.confirmed = 0

    def confirm_note(self, note_id, content):
        with self.lock:
            self.notes[note_id] = {content}
            self.confirmed += 1


def payload(rng, size):
    # Large enough that a write takes many system calls, so a kill can land in the middle of one.
    words = ["笔记", "note", "# heading", "- item", "```code```", "链接 [[x]]", "\n"]
    text = []
    while sum(len(w) for w in text) < size:
        text.append(rng.choice(words))
    return "".join(text)


def notes_client(server, ledger, rng, stop, round_no):
    ids = []
    n = 0
    while not stop.is_set():
        n += 1
        try:
            if not ids or rng.random() < 0.4:
                content = f"r{round_no}-c{n}-{rng.getrandbits(64):x}\n" + payload(rng, rng.choice([100, 5000, 60000]))
                note = server.call("create_note", {"input": {"title": f"n{round_no}-{n}", "content": content, "folder_id": None}})
                ledger.confirm_note(note["id"], content)
                ids.append(note["id"])
            else:
                note_id = rng.choice(ids)
                content = f"r{round_no}-u{n}-{rng.getrandbits(64):x}\n" + payload(rng, rng.choice([100, 5000, 60000]))
                with ledger.lock:
                    ledger.notes[note_id].add(content)  # in flight: either version may survive
                server.call("update_note", {"id": note_id, "input": {"title": f"u{round_no}-{n}", "content": content, "folder_id": None}})
                ledger.confirm_note(note_id, content)
        except (OSError, urllib.error.URLError, ConnectionError):
            return


def files_client(server, ledger, rng, stop, round_no, work):
    n = 0
    while not stop.is_set():
        n += 1
        try:
            if rng.random() < 0.5:
                folder = os.path.join(work, "import", f"r{round_no}-{n}")
                os.makedirs(folder, exist_ok=True)
                paths, contents = [], []
                for i in range(rng.randint(1, 20)):
                    content = f"# imp r{round_no} {n} {i} {rng.getrandbits(64):x}\n" + payload(rng, 2000)
                    path = os.path.join(folder, f"{i}.md")
                    with open(path, "w", encoding="utf-8") as f:
                        f.write(content)
                    paths.append(path)
                    contents.append(content)
                result = server.call("import_selected_files", {"filePaths": paths, "folderId": None})
                if result["imported"] == len(paths):
                    with ledger.lock:
                        ledger.imported.update(contents)
                        ledger.confirmed += 1
            else:
                with ledger.lock:
                    candidates = list(ledger.notes.items())
                if not candidates:
                    time.sleep(0.01)
                    continue
                note_id, contents = rng.choice(candidates)
                # A few fixed targets, so that exports keep replacing files that already exist.
                target = os.path.join(work, "export", f"{rng.randint(0, 4)}.md")
                with ledger.lock:
                    ledger.exports.setdefault(target, set()).update(contents)
                server.call("export_single_note", {"id": note_id, "filePath": target})
                with ledger.lock:
                    ledger.confirmed += 1
        except (OSError, urllib.error.URLError, ConnectionError):
            return


def integrity_problems(db):
    result = [row[0] for row in db.execute("PRAGMA integrity_check")]
    return [] if result == ["ok"] else [f"integrity_check: {result[:5]}"]


def check_library(data_dir, ledger, work):
    failures = []
    db = sqlite3.connect(os.path.join(data_dir, "app.db"))
    try:
        failures.extend(integrity_problems(db))
        with ledger.lock:
            notes = dict(ledger.notes)
            imported = set(ledger.imported)
            exports = {path: set(c) for path, c in ledger.exports.items()}
        for note_id, acceptable in notes.items():
            row = db.execute("SELECT content FROM notes WHERE id = ?", (note_id,)).fetchone()
            if row is None:
                failures.append(f"note {note_id}: confirmed but missing")
            elif row[0] not in acceptable:
                failures.append(f"note {note_id}: holds neither the confirmed nor the in-flight content")
        for content in imported:
            if db.execute("SELECT COUNT(*) FROM notes WHERE content = ?", (content,)).fetchone()[0] < 1:
                failures.append(f"imported note missing: {content[:40]!r}")
    finally:
        db.close()
    export_dir = os.path.join(work, "export")
    if os.path.isdir(export_dir):
        for name in os.listdir(export_dir):
            path = os.path.join(export_dir, name)
            if path not in exports:
                failures.append(f"stray file in the export folder: {name}")
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                if f.read() not in exports[path]:
                    failures.append(f"{name}: a cut or foreign copy")
    return failures


# --- sync imports and pulls --------------------------------------------------------------------

ASSET_FOLDERS = ("qv_assets", "pdfs", "sources")
SCOPE_FLAGS = {"qv_assets": "images", "pdfs": "pdfs", "sources": "sources"}
DAV_USER = "crash"
DAV_PASSWORD = "crash-pass"


def stop_gracefully(server):
    server.process.send_signal(signal.SIGTERM)
    try:
        server.process.wait(timeout=60)
    except subprocess.TimeoutExpired:
        server.kill()


def write_bytes(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def make_source_packages(program, work, rng):
    """Two packages exported by the program from one library of its own, before and after that
    library changed: other notes, half the images rewritten under the same paths, other settings."""
    library = os.path.join(work, "source-library")
    scope = {"notes": True, "images": True, "pdfs": True, "sources": True, "settings": True}
    packages = []
    server = Server(program, library)
    try:
        ids = []
        for name, notes, images, pdfs, sources in (("p1", 40, 400, 12, 6), ("p2", 25, 300, 6, 3)):
            for note_id in ids[: len(ids) // 2]:
                server.call("delete_note", {"id": note_id})
            for i in range(notes):
                note = server.call("create_note", {"input": {
                    "title": f"{name}-{i}", "content": f"{name} {i} {rng.getrandbits(64):x}\n" + payload(rng, 3000),
                    "folder_id": None}})
                ids.append(note["id"])
            for folder in ASSET_FOLDERS:
                shutil.rmtree(os.path.join(library, folder), ignore_errors=True)
            for i in range(images):
                # The first 200 paths are the same in both packages, with other bytes.
                path = f"images/{i % 40}/{i}.png" if i < 200 else f"images/{name}/{i}.png"
                write_bytes(os.path.join(library, "qv_assets", path), rng.randbytes(rng.randint(500, 20000)))
            for i in range(pdfs):
                write_bytes(os.path.join(library, "pdfs", f"{i}.pdf"), b"%PDF-1.4 " + rng.randbytes(rng.randint(1000, 60000)))
            for i in range(sources):
                write_bytes(os.path.join(library, "sources", f"{i}.docx"), rng.randbytes(rng.randint(1000, 30000)))
            write_bytes(os.path.join(library, "settings.json"), json.dumps({"lightTheme": name}).encode())
            target = os.path.join(work, "packages", f"{name}.zip")
            os.makedirs(os.path.dirname(target), exist_ok=True)
            server.call("sync_export_to_file", {"scope": scope, "targetPath": target})
            packages.append(target)
    finally:
        stop_gracefully(server)
    return packages


def assets_only_package(source, target):
    """The package without its database, and a manifest whose scope clears only "sources": in an
    overwrite the other two folders take its files one by one."""
    with zipfile.ZipFile(source) as zin, zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as zout:
        for info in zin.infolist():
            if info.filename == "app.db":
                continue
            data = zin.read(info.filename)
            if info.filename == "manifest.json":
                manifest = json.loads(data)
                manifest["scope"] = {"notes": False, "images": False, "pdfs": False, "sources": True, "settings": True}
                data = json.dumps(manifest, indent=2, ensure_ascii=False).encode()
            zout.writestr(info.filename, data)
    return target


def digest(data):
    return hashlib.sha1(data).hexdigest()


def notes_of(db_path, uri=False):
    db = sqlite3.connect(db_path, uri=uri)
    try:
        return tuple(db.execute("SELECT id, title, content, is_deleted FROM notes ORDER BY id"))
    finally:
        db.close()


class PackageContent:
    def __init__(self, path, work):
        self.path = path
        self.assets = {}
        self.settings = None
        self.notes = None
        with zipfile.ZipFile(path) as z:
            manifest = json.loads(z.read("manifest.json"))
            self.scope = manifest["scope"]
            for info in z.infolist():
                name = info.filename
                if name.endswith("/") or name == "manifest.json":
                    continue
                data = z.read(name)
                if name == "app.db":
                    scratch = os.path.join(work, "scratch.db")
                    write_bytes(scratch, data)
                    self.notes = notes_of(scratch)
                    os.remove(scratch)
                elif name == "settings.json":
                    self.settings = data
                else:
                    self.assets[name] = digest(data)

    def applied_to(self, old, mode):
        """The library this package makes of `old` in `mode`."""
        assets = dict(old["assets"])
        if mode == "overwrite":
            for folder in ASSET_FOLDERS:
                if self.scope[SCOPE_FLAGS[folder]]:
                    assets = {k: v for k, v in assets.items() if not k.startswith(folder + "/")}
        for name, value in self.assets.items():
            if mode == "overwrite" or name not in old["assets"]:
                assets[name] = value
        return {
            "notes": self.notes if self.notes is not None else old["notes"],
            "assets": assets,
            "settings": self.settings if self.settings is not None else old["settings"],
        }


def library_state(data_dir):
    """The library as a start leaves it: the checks that must hold whatever the state, then its
    notes, asset files and settings."""
    db = sqlite3.connect(os.path.join(data_dir, "app.db"))
    try:
        problems = integrity_problems(db)
    finally:
        db.close()
    for name in os.listdir(data_dir):
        if name.startswith(".sync-staging-") or name.startswith(".sync-tmp-") or name == ".sync-import-journal":
            problems.append(f"left behind after the start: {name}")
    assets = {}
    for folder in ASSET_FOLDERS:
        for root, _, names in os.walk(os.path.join(data_dir, folder)):
            for name in names:
                path = os.path.join(root, name)
                with open(path, "rb") as f:
                    assets[os.path.relpath(path, data_dir)] = digest(f.read())
    settings_path = os.path.join(data_dir, "settings.json")
    settings = open(settings_path, "rb").read() if os.path.exists(settings_path) else None
    state = {"notes": notes_of(os.path.join(data_dir, "app.db")), "assets": assets, "settings": settings}
    return state, problems


def difference(state, expected):
    parts = []
    if state["notes"] != expected["notes"]:
        parts.append(f"notes ({len(state['notes'])} vs {len(expected['notes'])})")
    if state["settings"] != expected["settings"]:
        parts.append("settings")
    a, b = state["assets"], expected["assets"]
    changed = [k for k in set(a) | set(b) if a.get(k) != b.get(k)]
    if changed:
        parts.append(f"{len(changed)} asset files, e.g. {sorted(changed)[:3]}")
    return ", ".join(parts)


def start_dav(root):
    process = subprocess.Popen(
        ["rclone", "serve", "webdav", root, "--addr", "127.0.0.1:0", "--user", DAV_USER, "--pass", DAV_PASSWORD,
         "--config", "/dev/null", "--dir-cache-time", "0s"],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        line = process.stderr.readline()
        match = re.search(r"started on (https?://127\.0\.0\.1:\d+)/", line)
        if match:
            threading.Thread(target=lambda: process.stderr.read(), daemon=True).start()
            return process, match.group(1)
        if not line and process.poll() is not None:
            break
    process.kill()
    raise RuntimeError("rclone serve webdav did not start")


def sync_sources(program, work, rng):
    """The three packages (see the module's text) as files and in a WebDAV folder served by rclone:
    their paths, their contents, the WebDAV server and its address."""
    packages = make_source_packages(program, work, rng)
    packages.append(assets_only_package(packages[1], os.path.join(work, "packages", "p3.zip")))
    contents = [PackageContent(path, work) for path in packages]
    dav_root = os.path.join(work, "dav")
    os.makedirs(os.path.join(dav_root, "backup"))
    for path in packages:
        shutil.copy(path, os.path.join(dav_root, "backup", "qv-sync-" + os.path.basename(path)))
    dav, dav_url = start_dav(dav_root)
    return packages, contents, dav, dav_url


def import_call(via, mode, package, dav_url):
    """The command and arguments that import the package from its file or pull it from the folder."""
    if via == "file":
        return "sync_import_from_file", {"sourcePath": package, "mode": mode}
    config = {"url": dav_url + "/backup", "username": DAV_USER, "password": DAV_PASSWORD}
    return "sync_webdav_pull", {"mode": mode, "config": config, "filename": "qv-sync-" + os.path.basename(package)}


def judge(library, state, problems, old, expected, package):
    """Which of the two libraries a start left, or none."""
    if state == old and old == expected:
        return "old library (the package changes nothing in it)"
    which = "old library" if state == old else "new library" if state == expected else None
    if which is None:
        problems.append(f"neither the old library ({difference(state, old)}) "
                        f"nor the new one ({difference(state, expected)})")
    if which == "new library" and package.notes is not None:
        kept = os.path.join(library, "app.db.before-sync")
        if not os.path.exists(kept) or notes_of(kept) != old["notes"]:
            problems.append("the replaced database is not kept as app.db.before-sync")
    return which


def sync_campaign(program, rounds, rng, work, failures):
    """Imports from a file and pulls from a WebDAV folder, in both modes, killed at random moments;
    the start after each kill must leave the library exactly as it was or exactly as the package
    makes it, whole. The start that begins a round is the one that judges the round before."""
    if rounds <= 0:
        return
    packages, contents, dav, dav_url = sync_sources(program, work, rng)
    library = os.path.join(work, "sync-library")

    # How long each kind of run takes uninterrupted, learnt from the rounds it finished in.
    estimate = {}
    moments = {}
    previous = None
    try:
        for round_no in range(1, rounds + 2):
            server = Server(program, library)
            state, problems = library_state(library)
            if previous:
                label, old, expected, package, outcome_problems = previous
                problems.extend(outcome_problems)
                which = judge(library, state, problems, old, expected, package)
                for problem in problems:
                    failures.append(f"sync round {round_no - 1} ({label}): {problem}")
                print(f"sync round {round_no - 1}: {label}: {'FAILED' if problems else which}", flush=True)
            elif problems:
                failures.extend(f"sync library at the start: {problem}" for problem in problems)
            if round_no > rounds:
                stop_gracefully(server)
                break

            index = rng.randrange(len(packages))
            mode = rng.choice(["merge", "overwrite"])
            via = rng.choice(["file", "pull"])
            key = (index, mode, via)
            expected = contents[index].applied_to(state, mode)
            command, args = import_call(via, mode, packages[index], dav_url)
            outcome = {}

            def run():
                started = time.monotonic()
                try:
                    server.call(command, args)
                    outcome["took"] = time.monotonic() - started
                except CommandFailed as error:
                    outcome["error"] = str(error)
                except (OSError, urllib.error.URLError, ConnectionError):
                    pass

            client = threading.Thread(target=run)
            started = time.monotonic()
            client.start()
            if rng.random() < 0.4:
                # Aimed at the few milliseconds in which the files are put in place: a moment soon
                # after the journal appears.
                journal = os.path.join(library, ".sync-import-journal")
                while client.is_alive() and not os.path.exists(journal):
                    time.sleep(0.0005)
                time.sleep(rng.uniform(0, 0.03))
            else:
                # Anywhere in the run, mostly late in it.
                span = estimate.get(key, 0.8)
                spread = rng.random()
                client.join(timeout=rng.uniform(0.6 * span, 1.05 * span) if spread < 0.6 else rng.uniform(0, 1.2 * span))
            delay = time.monotonic() - started
            server.kill()
            client.join()
            if "took" in outcome:
                estimate[key] = outcome["took"]
            outcome_problems = []
            if "error" in outcome:
                outcome_problems.append(f"the run failed instead of ending or being cut off: {outcome['error']}")
            # Where the kill landed, as the files it left tell.
            left = os.listdir(library)
            if "took" in outcome:
                moment = "after the run"
            elif ".sync-import-journal" in left:
                moment = "while putting files in place"
            elif any(name.startswith(".sync-staging-") for name in left):
                moment = "while unpacking"
            else:
                # Nothing of the run on disk: it had not begun to unpack, or it had just finished.
                moment = "before unpacking or just done"
            moments[moment] = moments.get(moment, 0) + 1
            previous = (f"{via} p{index + 1} {mode}, killed {moment} ({delay:.2f} s)", state, expected,
                        contents[index], outcome_problems)
    finally:
        dav.kill()
        dav.wait()
    print("sync kills: " + ", ".join(f"{count} {moment}" for moment, count in sorted(moments.items())), flush=True)


# --- self-update installs ------------------------------------------------------------------------

UPDATE_FOLDER = ".cairnote-update"
MARKER = "cairnote-release"


def update_platform():
    return "linux-" + os.uname().machine


def release_files(rng, version, libs, extra):
    """The files of a release tree by path: the program, the marker (which records the names at
    the top), a folder of shared files and `libs` files at the top, so that putting a release in
    place takes many moves."""
    files = {"cairnote": f"program {version}\n".encode() + rng.randbytes(1 << 20)}
    for i in range(40):
        files[f"share/{i:02}.txt"] = f"{version} {i} ".encode() + rng.randbytes(rng.randint(100, 4000))
    for i in range(libs):
        files[f"lib-{i:02}.so"] = f"{version} lib {i} ".encode() + rng.randbytes(rng.randint(1000, 20000))
    files.update(extra)
    names = sorted({path.split("/")[0] for path in files} | {MARKER})
    files[MARKER] = (f"cairnote {version}\n" + "".join(f"installed: {name}\n" for name in names)).encode()
    return files


def write_tree(root, files):
    for path, data in files.items():
        write_bytes(os.path.join(root, path), data)


def tree_state(root):
    """Every file under `root` by path with its digest; folders end in "/"."""
    state = {}
    for folder, dirs, names in os.walk(root):
        for name in dirs:
            state[os.path.relpath(os.path.join(folder, name), root) + "/"] = "folder"
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                state[os.path.relpath(path, root)] = digest(f.read())
    return state


def state_of(files):
    state = {}
    for path, data in files.items():
        state[path] = digest(data)
        parts = path.split("/")
        for i in range(1, len(parts)):
            state["/".join(parts[:i]) + "/"] = "folder"
    return state


def top_names(files):
    return {path.split("/")[0] for path in files}


def entries_in_place(state, new_state, names):
    """How many of the new release's names at the top of the tree hold the new entry, whole."""
    def entry(of, name):
        return {path: value for path, value in of.items() if path.split("/")[0].rstrip("/") == name}
    return sum(1 for name in names if entry(state, name) == entry(new_state, name))


def start_update_server(package, offer, pace):
    """Serves "update.json" (`offer["manifest"]`) and the package on loopback; the package goes out
    in pieces, `pace[0]` seconds apart, so that a kill can land in the download."""
    import http.server

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            if self.path == "/update.json":
                body = json.dumps(offer["manifest"]).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
            elif self.path == "/cairnote.tar.gz":
                self.send_response(200)
                self.send_header("Content-Type", "application/gzip")
                self.send_header("Content-Length", str(len(package)))
                self.end_headers()
                try:
                    for at in range(0, len(package), 256 << 10):
                        self.wfile.write(package[at:at + (256 << 10)])
                        time.sleep(pace[0])
                except (BrokenPipeError, ConnectionResetError):
                    pass
            else:
                self.send_response(404)
                self.end_headers()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_address[1]}"


def make_update_release(rng, work):
    """The old release in two forms (its marker recording what it installed, and an older one's
    recording nothing) with the trees the new release makes of them, the user's files, the new
    release's names at the top of the tree, its signed package, and the key."""
    keys = os.path.join(work, "update-key")
    os.makedirs(keys)
    subprocess.run(["minisign", "-G", "-W", "-p", os.path.join(keys, "key.pub"), "-s", os.path.join(keys, "key.sec")],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    old = release_files(rng, "1.0.0", 30, {"old-only.txt": b"installed by the old release only\n"})
    unrecorded = dict(old)
    unrecorded[MARKER] = b"cairnote 1.0.0\n"
    new = release_files(rng, "1.0.1", 40, {"plugins/a.so": rng.randbytes(3000), "plugins/b.so": rng.randbytes(5000)})
    users = {"notes.txt": "我的笔记\n".encode(), "portable-data/app.db": rng.randbytes(200000),
             "我的文件夹/笔记.md": "# 笔记\n".encode()}
    tree = os.path.join(work, "update-new-tree")
    write_tree(tree, new)
    package = os.path.join(work, "cairnote-1.0.1.tar.gz")
    subprocess.run(["tar", "-czf", package, "-C", tree, "."], check=True)
    subprocess.run(["minisign", "-S", "-W", "-s", os.path.join(keys, "key.sec"), "-m", package,
                    "-t", f"cairnote 1.0.1 {update_platform()}"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(package, "rb") as f:
        package_bytes = f.read()
    with open(package + ".minisig", "rb") as f:
        signature = base64.b64encode(f.read()).decode()
    with open(os.path.join(keys, "key.pub"), "rb") as f:
        pubkey = base64.b64encode(f.read()).decode()

    def after(old_files, recorded):
        """The tree the new release makes of `old_files` with the user's files beside them: the
        new release's entries, the user's, and what the old release put there that the new one
        does not replace, unless the old marker recorded it."""
        files = dict(new)
        kept_names = top_names(old_files) - top_names(new)
        for path, data in old_files.items():
            if path.split("/")[0] in kept_names and not recorded:
                files[path] = data
        files.update(users)
        return files

    kinds = {
        "recorded": (old, after(old, True)),
        "unrecorded": (unrecorded, after(unrecorded, False)),
    }
    return kinds, users, top_names(new), package_bytes, signature, pubkey


def startable(install, programs):
    """Whether a start finds a program and a release tree: the program is the old or the new one, whole."""
    problems = []
    program = os.path.join(install, "cairnote")
    if not os.path.isfile(program):
        problems.append("no program to start")
    else:
        with open(program, "rb") as f:
            if digest(f.read()) not in programs:
                problems.append("the program is neither the old one nor the new one")
    if not os.path.isfile(os.path.join(install, MARKER)):
        problems.append(f"no {MARKER}: the tree is no release tree")
    return problems


def launch_and_kill(program, data_dir, rng):
    """A start killed a moment after it began: mid-way through its completion of the install."""
    process = subprocess.Popen([program, "--data-dir", data_dir, "--port", "0"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(rng.uniform(0, 0.02))
    process.kill()
    process.wait()


def update_campaign(program, rounds, rng, work, failures):
    """Installs of a signed update killed at random moments; after each kill the tree must hold a
    program, and the start after it must leave the old release or the new one, whole, with the
    user's files as they were."""
    if rounds <= 0:
        return
    import http.client

    if not shutil.which("minisign"):
        failures.append("update rounds: minisign is not installed (scripts/setup.sh)")
        return
    kinds, users, release_names, package, signature, pubkey = make_update_release(rng, work)
    programs = {digest(files["cairnote"]) for pair in kinds.values() for files in pair}
    pace = [0.0]
    offer = {}
    http_server, base = start_update_server(package, offer, pace)
    offer["manifest"] = {"version": "1.0.1",
                         "platforms": {update_platform(): {"url": f"{base}/cairnote.tar.gz", "signature": signature}}}
    install = os.path.join(work, "opt", "cairnote")
    library = os.path.join(work, "update-library")
    saved = {name: os.environ.get(name) for name in
             ("CAIRNOTE_TEST_UPDATE_ENDPOINTS", "CAIRNOTE_TEST_UPDATE_PUBKEY", "CAIRNOTE_TEST_UPDATE_INSTALL_DIR")}
    os.environ.update({"CAIRNOTE_TEST_UPDATE_ENDPOINTS": f"{base}/update.json",
                       "CAIRNOTE_TEST_UPDATE_PUBKEY": pubkey,
                       "CAIRNOTE_TEST_UPDATE_INSTALL_DIR": install})
    moments = {}
    outcomes = {}
    starts_killed = 0
    estimate = 1.0  # how long an uninterrupted update takes, learnt from the rounds that finished
    try:
        for round_no in range(1, rounds + 1):
            kind = rng.choice(sorted(kinds))
            old_files, new_files = kinds[kind]
            shutil.rmtree(install, ignore_errors=True)
            write_tree(install, {**old_files, **users})
            old_state, new_state = state_of({**old_files, **users}), state_of(new_files)
            pace[0] = rng.choice([0.0, 0.005, 0.02])
            problems = []

            server = Server(program, library)
            outcome = {}

            def run():
                started = time.monotonic()
                try:
                    offer = server.call("plugin:updater|check", {})
                    if not offer:
                        outcome["error"] = "no update offered"
                        return
                    server.call("plugin:updater|download_and_install", {"rid": offer["rid"], "onEvent": 1})
                    outcome["took"] = time.monotonic() - started
                except CommandFailed as error:
                    outcome["error"] = str(error)
                except (OSError, urllib.error.URLError, ConnectionError, http.client.HTTPException):
                    pass

            client = threading.Thread(target=run)
            started = time.monotonic()
            client.start()
            aim = rng.random()
            journal = os.path.join(install, UPDATE_FOLDER, "journal")
            if aim < 0.5:
                # Aimed at the moves, which take a few milliseconds: soon after the journal appears.
                while client.is_alive() and not os.path.exists(journal):
                    time.sleep(0.0002)
                time.sleep(rng.uniform(0, 0.006))
            elif aim < 0.65:
                # Aimed at the unpacking.
                unpacked = os.path.join(install, UPDATE_FOLDER, "new")
                while client.is_alive() and not os.path.exists(unpacked):
                    time.sleep(0.0005)
                time.sleep(rng.uniform(0, 0.05))
            else:
                client.join(timeout=rng.uniform(0, 1.1 * estimate))
            delay = time.monotonic() - started
            server.kill()
            client.join()
            if "took" in outcome:
                estimate = outcome["took"]
            if "error" in outcome:
                problems.append(f"the update failed instead of ending or being cut off: {outcome['error']}")

            # Where the kill landed, as the tree and the update folder tell.
            folder = os.path.join(install, UPDATE_FOLDER)
            left = os.listdir(folder) if os.path.isdir(folder) else []
            placed = entries_in_place(tree_state(install), new_state, release_names)
            detail = ""
            if "took" in outcome:
                moment = "after the install"
            elif "journal" in left:
                moment = "while putting entries in place, " + (
                    "none in place yet" if placed == 0 else "all in place" if placed == len(release_names)
                    else "some in place")
                detail = f", {placed} of {len(release_names)} in place"
            elif placed == len(release_names):
                moment = "while clearing the update folder after the moves"
            elif "new" in left:
                moment = "while unpacking"
            elif left:
                moment = "while downloading or checking"
            else:
                moment = "before the download"
            moments[moment] = moments.get(moment, 0) + 1
            problems.extend(f"right after the kill: {problem}" for problem in startable(install, programs))

            # The next start puts the tree right; now and then that start is killed too.
            if rng.random() < 0.2:
                launch_and_kill(program, library, rng)
                starts_killed += 1
                problems.extend(f"after a start was killed too: {problem}" for problem in startable(install, programs))
            stop_gracefully(Server(program, library))
            state = tree_state(install)
            which = "old release" if state == old_state else "new release" if state == new_state else None
            if which is None:
                missing_user = [path for path in state_of(users) if state.get(path) != state_of(users)[path]]
                problems.append(f"neither the old release nor the new one ({len(set(state) ^ set(old_state))} names "
                                f"differ from the old, {len(set(state) ^ set(new_state))} from the new"
                                + (f"; the user's files changed: {missing_user}" if missing_user else "") + ")")
            label = f"{kind} tree, killed {moment} ({delay:.3f} s{detail})"
            for problem in problems:
                failures.append(f"update round {round_no} ({label}): {problem}")
            outcomes[which or "FAILED"] = outcomes.get(which or "FAILED", 0) + 1
            print(f"update round {round_no}: {label}: {'FAILED' if problems else which}", flush=True)
    finally:
        http_server.shutdown()
        for name, value in saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value
    print("update kills: " + ", ".join(f"{count} {moment}" for moment, count in sorted(moments.items())), flush=True)
    print("update outcomes: " + ", ".join(f"{count} {which}" for which, count in sorted(outcomes.items()))
          + f"; {starts_killed} of the starts after a kill were killed too", flush=True)


# --- installs that fail -------------------------------------------------------------------------

FAULT_VARIABLE = "CAIRNOTE_TEST_SYNC_INSTALL_FAULT"
KEPT_SUFFIX = ".before-sync"


def kept_copies(data_dir):
    """Every copy kept by imports beside the library, by name: a database as its notes, a file or a
    folder's files as digests."""
    kept = {}
    for name in sorted(os.listdir(data_dir)):
        if KEPT_SUFFIX not in name or name.startswith("."):
            continue
        path = os.path.join(data_dir, name)
        if name.startswith("app.db"):
            # Read as it is: nothing is made beside it.
            kept[name] = notes_of("file:" + path + "?immutable=1", uri=True)
        elif os.path.isdir(path):
            for root, _, names in os.walk(path):
                for file in names:
                    full = os.path.join(root, file)
                    with open(full, "rb") as f:
                        kept[os.path.relpath(full, data_dir)] = digest(f.read())
        else:
            with open(path, "rb") as f:
                kept[name] = digest(f.read())
    return kept


def kept_copy_problems(kept, old, package, mode):
    """What an import that took effect must have kept of the library before it."""
    problems = []
    if package.notes is not None and kept.get("app.db.before-sync") != old["notes"]:
        problems.append("the replaced database is not kept as app.db.before-sync")
    if package.settings is not None and old["settings"] is not None:
        with_digest = kept.get("settings.json" + KEPT_SUFFIX)
        if with_digest != digest(old["settings"]):
            problems.append("the replaced settings.json is not kept")
    if mode == "overwrite":
        for folder in ASSET_FOLDERS:
            if not package.scope[SCOPE_FLAGS[folder]]:
                continue
            expected = {folder + KEPT_SUFFIX + k[len(folder):]: v for k, v in old["assets"].items()
                        if k.startswith(folder + "/")}
            got = {k: v for k, v in kept.items() if k.startswith(folder + KEPT_SUFFIX + "/")}
            if got != expected:
                problems.append(f"{folder} is not kept whole as {folder}{KEPT_SUFFIX} "
                                f"({len(got)} files instead of {len(expected)})")
    return problems


def without_note(state, title):
    """The library as it would be without the note of that title, and whether it held it."""
    notes = tuple(n for n in state["notes"] if n[1] != title)
    return dict(state, notes=notes), len(notes) != len(state["notes"])


def failing_install_campaign(program, rounds, rng, work, failures):
    """Imports and pulls whose installation has one of its renames refused; some are also killed.
    The start after each round must leave the old library with its kept copies untouched (a refused
    installation, plus the note written after it) or the new one with what it replaced kept."""
    if rounds <= 0:
        return
    base = os.path.join(work, "failing")
    os.makedirs(base)
    packages, contents, dav, dav_url = sync_sources(program, base, rng)
    library = os.path.join(base, "library")
    # The first import of the library, whole, so that later rounds have kept copies to keep.
    server = Server(program, library)
    try:
        server.call("sync_import_from_file", {"sourcePath": packages[0], "mode": "overwrite"})
    finally:
        stop_gracefully(server)

    outcomes = {}
    try:
        for round_no in range(1, rounds + 1):
            old, problems = library_state(library)
            kept_before = kept_copies(library)
            index = rng.randrange(len(packages))
            mode = rng.choice(["merge", "overwrite"])
            via = rng.choice(["file", "pull"])
            # Most installations make a few dozen changes; a merge that adds many files, hundreds.
            fault = rng.randint(1, 24) if rng.random() < 0.8 else rng.randint(1, 300)
            kill = rng.random() < 0.25
            package = contents[index]
            expected = package.applied_to(old, mode)
            command, args = import_call(via, mode, packages[index], dav_url)

            server = Server(program, library, {FAULT_VARIABLE: str(fault)})
            outcome = {}

            def run():
                try:
                    server.call(command, args)
                    outcome["done"] = True
                except CommandFailed as error:
                    outcome["error"] = str(error)
                except (OSError, urllib.error.URLError, ConnectionError):
                    pass

            client = threading.Thread(target=run)
            client.start()
            if kill:
                journal = os.path.join(library, ".sync-import-journal")
                deadline = time.monotonic() + 60
                while client.is_alive() and not os.path.exists(journal) and time.monotonic() < deadline:
                    time.sleep(0.0005)
                time.sleep(rng.uniform(0, 0.02))
                server.kill()
                client.join()
            else:
                client.join()
            note = f"after failing round {round_no}"
            if "error" in outcome and not kill:
                # The program goes on with the library it had.
                try:
                    server.call("create_note", {"input": {"title": note, "content": "", "folder_id": None}})
                except (CommandFailed, OSError, urllib.error.URLError) as error:
                    problems.append(f"no note could be written after the refused import: {error}")
            server.kill()
            left_to_the_start = os.path.exists(os.path.join(library, ".sync-import-journal"))

            # The start that judges the round, without the fault.
            stop_gracefully(Server(program, library))
            state, start_problems = library_state(library)
            problems.extend(start_problems)
            state, has_note = without_note(state, note)
            kept = kept_copies(library)
            label = f"{via} p{index + 1} {mode}, change {fault} refused{', killed' if kill else ''}"
            if "error" in outcome:
                which = "refused and undone"
                if not outcome["error"].endswith("Input/output error (os error 5)"):
                    problems.append(f"the run failed otherwise than by the refused change: {outcome['error']}")
                if state != old:
                    problems.append(f"not the old library after the refusal ({difference(state, old)})")
                if kept != kept_before:
                    problems.append("the kept copies changed although the import was refused")
                if not kill and not has_note:
                    problems.append("the note written after the refused import is gone")
            elif outcome.get("done"):
                # The refused change came after the last one, or past the point of no return.
                which = "took effect, its end finished by the next start" if left_to_the_start else "took effect"
                if state != expected:
                    problems.append(f"not the new library ({difference(state, expected)})")
                problems.extend(kept_copy_problems(kept, old, package, mode))
            elif state == old and (kept == kept_before or (old == expected and not kept_copy_problems(kept, old, package, mode))):
                which = "killed, old library"
            elif state == expected:
                which = "killed, new library"
                problems.extend(kept_copy_problems(kept, old, package, mode))
            else:
                which = "killed"
                problems.append(f"neither the old library ({difference(state, old)}) nor the new one "
                                f"({difference(state, expected)}), or the kept copies changed under the old one")
            outcomes[which] = outcomes.get(which, 0) + 1
            for problem in problems:
                failures.append(f"failing-install round {round_no} ({label}): {problem}")
            print(f"failing-install round {round_no}: {label}: {'FAILED' if problems else which}", flush=True)
    finally:
        dav.kill()
        dav.wait()
    print("failing installs: " + ", ".join(f"{count} {which}" for which, count in sorted(outcomes.items(), key=str)),
          flush=True)


# --- a kill at every step ------------------------------------------------------------------------

KILL_VARIABLE = "CAIRNOTE_TEST_SYNC_KILL_AT_STEP"


def small_package(program, work, name, contents):
    """A package exported by the program from a library of its own, holding `contents`: note
    titles, asset files by path, and the settings."""
    library = os.path.join(work, name + "-library")
    server = Server(program, library)
    try:
        for title in contents["notes"]:
            server.call("create_note", {"input": {"title": title, "content": title + " 的正文", "folder_id": None}})
        for path, data in contents["assets"].items():
            write_bytes(os.path.join(library, path), data)
        write_bytes(os.path.join(library, "settings.json"), contents["settings"])
        target = os.path.join(work, "packages", name + ".zip")
        os.makedirs(os.path.dirname(target), exist_ok=True)
        scope = {"notes": True, "images": True, "pdfs": True, "sources": True, "settings": True}
        server.call("sync_export_to_file", {"scope": scope, "targetPath": target})
    finally:
        stop_gracefully(server)
    return target


def every_step_library(program, work):
    """A library as a user's looks after some imports: notes, files of every folder, the copies
    the last import kept and five older kept databases, so that an import retires and prunes too.
    Returns it with the package the rounds import."""
    earlier = small_package(program, work, "earlier", {
        "notes": ["早先"], "assets": {"qv_assets/images/1/early.png": b"early", "pdfs/3.pdf": b"%PDF early"},
        "settings": b'{"lightTheme":"early"}'})
    package = small_package(program, work, "incoming", {
        "notes": ["新的一", "新的二"],
        "assets": {"qv_assets/images/1/early.png": b"incoming over early", "qv_assets/images/2/b.png": b"incoming b",
                   "pdfs/4.pdf": b"%PDF incoming", "sources/4.docx": b"incoming source"},
        "settings": b'{"lightTheme":"incoming"}'})
    library = os.path.join(work, "every-step-model")
    server = Server(program, library)
    try:
        for _ in range(6):
            server.call("sync_import_from_file", {"sourcePath": earlier, "mode": "overwrite"})
        server.call("create_note", {"input": {"title": "本机的", "content": "本机", "folder_id": None}})
    finally:
        stop_gracefully(server)
    write_bytes(os.path.join(library, "qv_assets/images/1/early.png"), b"mine now")
    write_bytes(os.path.join(library, "qv_assets/images/9/mine.png"), b"mine")
    write_bytes(os.path.join(library, "sources/9.docx"), b"my source")
    write_bytes(os.path.join(library, "settings.json"), b'{"lightTheme":"mine"}')
    return library, package


def every_step_campaign(program, work, failures):
    """An overwrite and a merge, each killed by the test server itself (SIGKILL) just before each
    of its file-system steps in turn, from making the staging folder to the last step of its end,
    until one runs to its end. After each kill a start must leave one whole library: the old one
    while the database was not yet in place, the new one from then on, with what it replaced kept;
    no journal and no staging folder; and a next import must work."""
    base = os.path.join(work, "every-step")
    os.makedirs(base)
    model, package_path = every_step_library(program, base)
    package = PackageContent(package_path, base)
    counts = {}
    outcomes = {}
    for mode in ("overwrite", "merge"):
        old, problems = library_state(model)
        failures.extend(f"every-step model library: {problem}" for problem in problems)
        kept_before = kept_copies(model)
        expected = package.applied_to(old, mode)
        journal_step = database_step = None
        outcomes[mode] = {"old library": 0, "new library": 0, "after the database": 0}
        step = 0
        while True:
            step += 1
            library = os.path.join(base, f"{mode}-{step}")
            shutil.copytree(model, library, symlinks=True)
            log_path = os.path.join(base, f"{mode}-{step}.stderr")
            with open(log_path, "w") as log:
                server = Server(program, library, {KILL_VARIABLE: str(step)}, stderr=log)
                try:
                    server.call("sync_import_from_file", {"sourcePath": package_path, "mode": mode})
                    killed = None
                except (OSError, urllib.error.URLError, ConnectionError):
                    server.process.wait()
                    with open(log_path) as f:
                        killed = re.search(r"killed before sync import step \d+: (.*)", f.read())
                    killed = killed.group(1) if killed else "(no step named)"
                if killed is None:
                    stop_gracefully(server)
            label = f"{mode}, killed before step {step}: {killed}" if killed else f"{mode}, run to its end"
            problems = []
            if killed and server.process.returncode != -signal.SIGKILL:
                problems.append(f"the server ended otherwise than by its kill ({server.process.returncode})")
            if killed == "write journal":
                journal_step = step
            if killed and killed.startswith("exchange ") and killed.endswith("/app.db"):
                database_step = step
            # Until the journal is written the import has changed nothing; from then on a start
            # carries it through (nothing refuses it here), and once the database is in place
            # nothing may undo it.
            committed = killed is None or (journal_step is not None and step > journal_step)

            # The start that judges the round, then a next import in the same run.
            server = Server(program, library)
            try:
                state, start_problems = library_state(library)
                problems.extend(start_problems)
                kept = kept_copies(library)
                if committed:
                    if state != expected:
                        problems.append(f"not the new library ({difference(state, expected)})")
                    problems.extend(kept_copy_problems(kept, old, package, mode))
                elif state != old:
                    problems.append(f"not the old library ({difference(state, old)})")
                elif kept != kept_before:
                    problems.append("the kept copies changed although the old library stands")
                leftovers = [name for name in os.listdir(library) if name.startswith("sync-import-unfinished-")]
                if leftovers:
                    problems.append(f"set aside: {leftovers}")
                server.call("sync_import_from_file", {"sourcePath": package_path, "mode": "overwrite"})
            except (CommandFailed, OSError, urllib.error.URLError) as error:
                problems.append(f"the next import failed: {error}")
            finally:
                stop_gracefully(server)
            state, next_problems = library_state(library)
            problems.extend(f"after the next import: {problem}" for problem in next_problems)
            if state != package.applied_to(old, "overwrite"):
                problems.append("the next import did not make the new library")
            past = database_step is not None and step > database_step
            outcomes[mode]["new library" if committed else "old library"] += 1
            if past:
                outcomes[mode]["after the database"] += 1

            for problem in problems:
                failures.append(f"every-step round ({label}): {problem}")
            print(f"every-step round ({label}): {'FAILED' if problems else 'new library' if committed else 'old library'}",
                  flush=True)
            shutil.rmtree(library, ignore_errors=True)
            if killed is None:
                break
        if journal_step is None or database_step is None:
            failures.append(f"every-step {mode}: no kill came before the journal or before the database's exchange")
        counts[mode] = step - 1
    for mode, count in counts.items():
        print(f"kills at every step, {mode}: {count} steps; after the start " +
              ", ".join(f"{n} {which}" for which, n in outcomes[mode].items()), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--server", required=True)
    parser.add_argument("--rounds", type=int, default=5, help="storage rounds")
    parser.add_argument("--sync-rounds", type=int, default=0, help="sync import and pull rounds")
    parser.add_argument("--update-rounds", type=int, default=0, help="self-update install rounds")
    parser.add_argument("--failing-install-rounds", type=int, default=0,
                        help="sync import and pull rounds whose installation has a rename refused")
    parser.add_argument("--every-step", action="store_true",
                        help="an overwrite and a merge killed at each of their file-system steps in turn")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--max-burst", type=float, default=1.5, help="longest run before the kill, in seconds")
    options = parser.parse_args()
    seed = options.seed if options.seed is not None else random.randrange(1 << 32)
    rng = random.Random(seed)
    work = tempfile.mkdtemp(prefix="cairnote-crash-")
    data_dir = os.path.join(work, "library")
    ledger = Ledger()
    all_failures = []
    started = time.monotonic()
    try:
        for round_no in range(1, options.rounds + 1):
            server = Server(options.server, data_dir)
            stop = threading.Event()
            clients = [
                threading.Thread(target=notes_client, args=(server, ledger, random.Random(rng.random()), stop, round_no)),
                threading.Thread(target=files_client, args=(server, ledger, random.Random(rng.random()), stop, round_no, work)),
            ]
            for client in clients:
                client.start()
            time.sleep(rng.uniform(0.05, options.max_burst))
            server.kill()
            stop.set()
            for client in clients:
                client.join()
            failures = check_library(data_dir, ledger, work)
            for failure in failures:
                all_failures.append(f"round {round_no}: {failure}")
            print(f"round {round_no}: {'ok' if not failures else 'FAILED'} "
                  f"({ledger.confirmed} confirmed writes so far, {len(ledger.notes)} notes tracked)", flush=True)
        sync_campaign(options.server, options.sync_rounds, rng, work, all_failures)
        update_campaign(options.server, options.update_rounds, rng, work, all_failures)
        failing_install_campaign(options.server, options.failing_install_rounds, rng, work, all_failures)
        if options.every_step:
            every_step_campaign(options.server, work, all_failures)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    elapsed = time.monotonic() - started
    print(f"seed {seed}: {options.rounds} storage rounds, {options.sync_rounds} sync rounds and "
          f"{options.failing_install_rounds} failing-install rounds in {elapsed:.0f} s, "
          f"{ledger.confirmed} confirmed writes, {len(all_failures)} failures")
    for failure in all_failures:
        print(failure)
    return 1 if all_failures else 0


if __name__ == "__main__":
    sys.exit(main())
