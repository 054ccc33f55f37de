#!/usr/bin/env python3
"""Which part of the program may include which: what the link graph cannot see, because
header-only libraries (Boost.Beast, inline code in our own headers) link nothing.

include_direction.py SRC_DIR   checks every source file under SRC_DIR, one line per fault
include_direction.py --self-test   proves on a small tree that each kind of fault is reported
"""

import os
import re
import sys
import tempfile

GAME = ["core", "protocol", "store", "net", "audio", "ui", "app"]
SERVER = ["server/http", "server/site", "server/board", "server/db", "server/ops"]
# Headers of a part that another part may use without the rest of it.
DB_INTERFACE = ["server/db/database.h", "server/db/stored_score.h"]
THREAD_SAFETY = "server/thread_safety.h"

# Each part: the project parts (or single headers) it may include, and the system headers it
# may not (a prefix of what is inside <>). A part may always include itself.
PLAIN = ["Q", "SDL", "boost/", "sqlite3.h", "pqxx/", "xcb/"]
RULES = {
    "core": ([], PLAIN),
    "protocol": ([], PLAIN),
    "store": (["core"], PLAIN),
    "net": (["core", "protocol"], PLAIN),
    "audio": (["core"], [p for p in PLAIN if p != "SDL"]),
    "ui": (["core"], ["SDL", "boost/", "sqlite3.h", "pqxx/"]),
    "app": (GAME, ["SDL", "boost/", "sqlite3.h", "pqxx/"]),
    "server/thread_safety.h": ([], PLAIN),
    # The database interface is what the board sees: no database library behind it.
    "server/db/interface": (["core", "server/db/stored_score.h"], PLAIN),
    "server/db": (["core", "protocol", THREAD_SAFETY], ["Q", "SDL", "boost/", "xcb/"]),
    "server/board": (["core", "protocol", THREAD_SAFETY] + DB_INTERFACE, PLAIN),
    "server/http": (["protocol", THREAD_SAFETY], ["Q", "SDL", "sqlite3.h", "pqxx/", "xcb/"]),
    "server/site": (
        ["core", "protocol", THREAD_SAFETY, "server/http", "server/board"] + DB_INTERFACE,
        PLAIN,
    ),
    "server/ops": (
        ["core", "protocol", THREAD_SAFETY] + SERVER,
        PLAIN,
    ),
    "server/main": (["core", "protocol", THREAD_SAFETY] + SERVER, PLAIN),
}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def part_of(path):
    """The part a file (relative to the source folder) belongs to, or None."""
    if path in DB_INTERFACE:
        return "server/db/interface"
    if path == THREAD_SAFETY:
        return THREAD_SAFETY
    for p in SERVER:
        if path.startswith(p + "/"):
            return p
    if path.startswith("server/"):
        return "server/main"
    top = path.split("/", 1)[0]
    return top if top in GAME else None


def allowed(part, header):
    """Whether a file of `part` may include the project header `header`."""
    own = part_of(header)
    if own == part or (part == "server/db" and own == "server/db/interface"):
        return True
    for a in RULES[part][0]:
        if header == a or header.startswith(a + "/") or own == a:
            return True
    return False


def check(src):
    faults = []
    for folder, _, names in os.walk(src):
        for name in sorted(names):
            if not name.endswith((".h", ".cpp")):
                continue
            full = os.path.join(folder, name)
            path = os.path.relpath(full, src).replace(os.sep, "/")
            part = part_of(path)
            if part is None:
                continue
            with open(full, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    kind, header = m.groups()
                    where = f"src/{path}:{number}"
                    if kind == "<":
                        for banned in RULES[part][1]:
                            if header.startswith(banned):
                                faults.append(f"{where}: {part} may not include <{header}>")
                        continue
                    # Beside the file (core's own "cp1252.h"): its own part.
                    if os.path.exists(os.path.join(folder, header)) and "/" not in header:
                        continue
                    if part_of(header) is None:
                        continue  # not one of ours (a generated or test header)
                    if not allowed(part, header):
                        faults.append(f'{where}: {part} may not include "{header}"')
    return faults


def self_test():
    cases = {
        "server/board/ranking.cpp": ('#include <sqlite3.h>\n', "server/board may not include <sqlite3.h>"),
        "server/board/scoreboard.h": ('#include "server/db/sqlite_db.h"\n',
                                      'server/board may not include "server/db/sqlite_db.h"'),
        "server/http/http_server.h": ('#include "server/site/router.h"\n',
                                      'server/http may not include "server/site/router.h"'),
        "server/db/database.h": ('#include <pqxx/pqxx>\n',
                                 "server/db/interface may not include <pqxx/pqxx>"),
        "server/site/pages.cpp": ('#include <boost/beast/http.hpp>\n',
                                  "server/site may not include <boost/beast/http.hpp>"),
        "server/ops/options.cpp": ('#include "net/endpoint.h"\n',
                                   'server/ops may not include "net/endpoint.h"'),
        "core/game.h": ('#include <QString>\n', "core may not include <QString>"),
        "core/levels.h": ('#include "store/settings.h"\n', 'core may not include "store/settings.h"'),
        "net/score_list.cpp": ('#include "ui/dialogs.h"\n', 'net may not include "ui/dialogs.h"'),
    }
    fine = {
        "server/board/ranking.h": '#include "server/db/stored_score.h"\n#include <vector>\n',
        "server/db/sqlite_db.cpp": '#include "server/db/database.h"\n#include <sqlite3.h>\n',
        "server/ops/admin_client.cpp": '#include "server/db/sqlite_db.h"\n',
        "core/cp1252.cpp": '#include "cp1252.h"\n',
        "core/cp1252.h": "\n",
        "app/main.cpp": '#include "ui/dialogs.h"\n#include "net/endpoint.h"\n',
    }
    with tempfile.TemporaryDirectory() as src:
        for path, text in list(fine.items()) + [(p, t) for p, (t, _) in cases.items()]:
            os.makedirs(os.path.dirname(os.path.join(src, path)), exist_ok=True)
            with open(os.path.join(src, path), "w") as f:
                f.write(text)
        faults = check(src)
    expected = {f"src/{p}:1: {why}" for p, (_, why) in cases.items()}
    missed = expected - set(faults)
    extra = set(faults) - expected
    for m in sorted(missed):
        print("not caught:", m)
    for e in sorted(extra):
        print("wrongly reported:", e)
    return 1 if missed or extra else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[3], file=sys.stderr)
        return 2
    faults = check(sys.argv[1])
    for fault in faults:
        print(fault)
    if faults:
        print(f"include_direction: {len(faults)} include(s) across the parts' borders")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
