#!/usr/bin/env python3
"""Checks the README and the reference under docs/ against the program.

- Every option of the program's option table (app/options.cpp) is in the
  first column of exactly one options table of docs/options.md, with every
  cell of its row filled, and every option there is one the program
  accepts.
- The README is at most 250 lines and links to every file under docs/.
- Every link from the README and docs/ to a file or a heading of the tree
  leads somewhere.
- Every fenced block whose info string is "sh headless" runs as written: the
  marked blocks of one file run in order, each with bash -e, in a fresh
  temporary folder of that file's own that holds build/pebblequest (a copy,
  so that its saves stay there), build/carts/native/transcheck_embedded and
  build/assets/embedded.gb. A marked block gives each command a line of its
  own: bash -e does not stop at a failure before "&&" or "||".

Usage: check_docs.py SOURCE_DIR PEBBLEQUEST TRANSCHECK_EMBEDDED EMBEDDED_IMAGE
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

README_MAX_LINES = 250
RUN_MARK = "headless"  # the second word of the info string of a block that runs

OPTION_ROW = re.compile(r'^\s*\{"(--[a-z0-9-]+)",\s*value_kind::', re.M)
OPTION_NAME = re.compile(r"--[a-z0-9][a-z0-9-]*")
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
FENCE = re.compile(r"^(```+|~~~+)(.*)$")


def documents(source):
    docs = os.path.join(source, "docs")
    names = sorted(n for n in os.listdir(docs) if n.endswith(".md"))
    return [os.path.join(source, "README.md")] + [os.path.join(docs, n) for n in names]


def split_fences(text):
    """The lines outside fenced blocks (code blocks blanked), and the fenced
    blocks as (first line number, info string, body)."""
    prose, blocks = [], []
    fence, info, body, start = None, "", [], 0
    for number, line in enumerate(text.split("\n"), 1):
        match = FENCE.match(line.strip()) if line.startswith(("```", "~~~")) else None
        if fence is None and match:
            fence, info, body, start = match.group(1), match.group(2).strip(), [], number
            prose.append("")
        elif fence is not None and line.strip() == fence:
            blocks.append((start, info, "\n".join(body) + "\n"))
            fence = None
            prose.append("")
        elif fence is not None:
            body.append(line)
            prose.append("")
        else:
            prose.append(line)
    return prose, blocks


def without_code_spans(line):
    return re.sub(r"(`+).*?\1", "", line)


def table_rows(lines):
    """Each table of `lines` as (header cells, [(line number, cells)])."""
    tables, header, rows = [], None, []
    for number, line in enumerate(lines, 1):
        if line.lstrip().startswith("|"):
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if header is None:
                header = cells
            elif not all(re.fullmatch(r":?-+:?", c) for c in cells):
                rows.append((number, cells))
            continue
        if header is not None:
            tables.append((header, rows))
        header, rows = None, []
    if header is not None:
        tables.append((header, rows))
    return tables


def check_options(source, problems):
    program = OPTION_ROW.findall(open(os.path.join(source, "app", "options.cpp")).read())
    if not program:
        problems.append("app/options.cpp: no option table found")
        return
    prose, _ = split_fences(open(os.path.join(source, "docs", "options.md")).read())
    rows = {}
    for header, table in table_rows(prose):
        if header[0].lower() != "option":
            continue
        columns = [h.lower() for h in header]
        for number, cells in table:
            for name in OPTION_NAME.findall(cells[0]):
                rows.setdefault(name, []).append(number)
            # Every cell is filled: the value, the default, what it does.
            if len(cells) != len(columns) or any(not c for c in cells):
                problems.append(f"docs/options.md:{number}: a row with an empty cell (columns {', '.join(columns)})")
    for name in program:
        if name not in rows:
            problems.append(f"docs/options.md: {name} is in no options table")
        elif len(rows[name]) > 1:
            problems.append(f"docs/options.md: {name} is in more than one row (lines {rows[name]})")
    for name in sorted(set(rows) - set(program)):
        problems.append(f"docs/options.md:{rows[name][0]}: {name} is not an option of the program")


def check_readme(source, problems):
    text = open(os.path.join(source, "README.md")).read()
    count = text.count("\n")
    if count > README_MAX_LINES:
        problems.append(f"README.md: {count} lines, more than {README_MAX_LINES}")
    prose, _ = split_fences(text)
    linked = {m.split("#")[0] for line in prose for m in LINK.findall(without_code_spans(line))}
    for path in documents(source)[1:]:
        name = "docs/" + os.path.basename(path)
        if name not in linked:
            problems.append(f"README.md: no link to {name}")


def heading_anchor(heading):
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def anchors(path):
    prose, _ = split_fences(open(path).read())
    return {heading_anchor(m.group(1)) for line in prose for m in [re.match(r"#+\s+(.*)", line)] if m}


def check_links(source, problems):
    for path in documents(source):
        name = os.path.relpath(path, source)
        prose, _ = split_fences(open(path).read())
        for number, line in enumerate(prose, 1):
            for target in LINK.findall(without_code_spans(line)):
                if re.match(r"[a-z]+:", target):
                    continue
                file_part, _, anchor = target.partition("#")
                linked = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) if file_part else path
                if not os.path.exists(linked):
                    problems.append(f"{name}:{number}: link to {target}: no such file")
                elif anchor and (not linked.endswith(".md") or anchor not in anchors(linked)):
                    problems.append(f"{name}:{number}: link to {target}: no such heading")


def example_folder(program, transcheck, image):
    """A fresh folder laid out as the root of a built tree, for the examples."""
    folder = tempfile.mkdtemp(prefix="docs-examples-")
    for sub in ("build/carts/native", "build/assets", "home", "data", "tmp"):
        os.makedirs(os.path.join(folder, sub))
    shutil.copy2(program, os.path.join(folder, "build", "pebblequest"))
    os.symlink(os.path.abspath(transcheck), os.path.join(folder, "build/carts/native/transcheck_embedded"))
    shutil.copy2(image, os.path.join(folder, "build/assets/embedded.gb"))
    return folder


def example_env(folder):
    env = dict(os.environ)
    # mktemp -d makes its folders inside the example's folder, which goes
    # with it.
    env.update({"HOME": os.path.join(folder, "home"), "XDG_DATA_HOME": os.path.join(folder, "data"),
                "TMPDIR": os.path.join(folder, "tmp"), "SDL_VIDEODRIVER": "dummy", "SDL_AUDIODRIVER": "dummy"})
    for name in ("KELP_PPU_TRACE", "KELP_PPU_TRACE_FRAMES"):
        env.pop(name, None)
    return env


def check_examples(source, program, transcheck, image, problems):
    readme_runs = False
    for path in documents(source):
        name = os.path.relpath(path, source)
        _, blocks = split_fences(open(path).read())
        runnable = []
        for start, info, body in blocks:
            words = info.split()
            if words[:1] == ["sh"] and len(words) > 1:
                if words[1:] != [RUN_MARK]:
                    problems.append(f"{name}:{start}: unknown mark '{info}' (a block that runs is '```sh {RUN_MARK}')")
                    continue
                # bash -e does not stop at a failure before "&&" or "||":
                # such a command would fail unseen.
                if re.search(r"&&|\|\|", body):
                    problems.append(f"{name}:{start}: a block that runs chains commands with && or ||, which hides "
                                    "a failure of the first; give each command a line of its own")
                    continue
                runnable.append((start, body))
        if not runnable:
            continue
        readme_runs = readme_runs or name == "README.md"
        folder = example_folder(program, transcheck, image)
        try:
            for start, body in runnable:
                done = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", body], cwd=folder,
                                      env=example_env(folder), stdin=subprocess.DEVNULL, capture_output=True,
                                      text=True, timeout=600)
                if done.returncode != 0:
                    problems.append(f"{name}:{start}: the example exits {done.returncode}:\n{body}"
                                    f"stdout:\n{done.stdout[-3000:]}\nstderr:\n{done.stderr[-3000:]}")
                    break
                print(f"{name}:{start}: ran")
        finally:
            shutil.rmtree(folder, ignore_errors=True)
    if not readme_runs:
        problems.append(f"README.md: no example marked '```sh {RUN_MARK}'")


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    source, program, transcheck, image = sys.argv[1:]
    problems = []
    check_options(source, problems)
    check_readme(source, problems)
    check_links(source, problems)
    check_examples(source, program, transcheck, image, problems)
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        sys.exit(1)
    print("README.md and docs/ agree with the program")


if __name__ == "__main__":
    main()
