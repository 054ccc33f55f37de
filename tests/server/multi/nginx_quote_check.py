#!/usr/bin/env python3
"""The nginx configuration the README and the man page show is docs/nginx-example.conf, the file
the multi-instance test runs nginx with: each quote must be that file, line for line.

    nginx_quote_check.py SOURCE_DIR
"""
import os
import sys


def readme_quote(text):
    """The README's indented block that starts with the file's first line."""
    lines = text.splitlines()
    out = []
    for i, line in enumerate(lines):
        if line == "    # nginx in front of three talo-zezez-server instances on this machine, on ports 8081 to 8083,":
            for block in lines[i:]:
                if block and not block.startswith("    "):
                    break
                out.append(block[4:])
            break
    while out and not out[-1]:
        out.pop()
    return out


def man_quote(text):
    """The man page's .EX block that holds the upstream, roff escapes undone."""
    lines = text.splitlines()
    blocks, current = [], None
    for line in lines:
        if line == ".EX":
            current = []
        elif line == ".EE":
            blocks.append(current)
            current = None
        elif current is not None:
            current.append(line.replace("\\-", "-").replace("\\e", "\\").replace("\\(aq", "'")
                           .replace("\\&", ""))
    for block in blocks:
        if any("upstream talo_zezez" in line for line in block):
            return block
    return []


def main():
    source = sys.argv[1]
    example = open(os.path.join(source, "docs", "nginx-example.conf")).read().splitlines()
    readme = open(os.path.join(source, "README.md")).read()
    man = open(os.path.join(source, "data", "talo-zezez-server.8")).read()
    failed = False
    for where, quote in (("README.md", readme_quote(readme)),
                         ("data/talo-zezez-server.8", man_quote(man))):
        if quote != example:
            failed = True
            print(f"{where}: its nginx block differs from docs/nginx-example.conf", file=sys.stderr)
            for n, (a, b) in enumerate(zip(quote + [""] * len(example), example + [""] * len(quote))):
                if a != b:
                    print(f"  line {n + 1}: quoted {a!r}, file {b!r}", file=sys.stderr)
                    break
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
