#!/usr/bin/env python3
"""Crash campaign for the storage core.

Starts the test server on a fresh library, drives bursts of note creates and updates, Markdown
imports and single-note exports from two client threads, and kills the server with SIGKILL at a
random moment. After each kill the library is reopened: "app.db" must pass PRAGMA integrity_check,
every write whose reply arrived must be there (a note holds the content last confirmed, or the one
that was in flight when the server died), and every exported file must be whole (one of the
contents written to it, never a cut copy). The next round starts the server on the same library.

    crash_campaign.py --server build/tests/support/cairnote-testserver --rounds 100

Exit status 0 when every round held, 1 with the failures listed otherwise.
"""

import argparse
import json
import os
import random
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


class Server:
    def __init__(self, program, data_dir):
        self.process = subprocess.Popen(
            [program, "--data-dir", data_dir, "--port", "0"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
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


def check_library(data_dir, ledger, work):
    failures = []
    db = sqlite3.connect(os.path.join(data_dir, "app.db"))
    try:
        result = [row[0] for row in db.execute("PRAGMA integrity_check")]
        if result != ["ok"]:
            failures.append(f"integrity_check: {result[:5]}")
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--server", required=True)
    parser.add_argument("--rounds", type=int, default=5)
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
    finally:
        shutil.rmtree(work, ignore_errors=True)
    elapsed = time.monotonic() - started
    print(f"seed {seed}: {options.rounds} rounds in {elapsed:.0f} s, {ledger.confirmed} confirmed writes, "
          f"{len(all_failures)} failures")
    for failure in all_failures:
        print(failure)
    return 1 if all_failures else 0


if __name__ == "__main__":
    sys.exit(main())
