#!/usr/bin/env python3
"""Runs the README's quick start as a newcomer would and compares what each
command prints with what the README shows under it.

The quick start is the README's section "## Quick start", up to the next
section. Each of its indented blocks holds commands ("$ " lines) and, under
each, the lines it prints (standard error and standard output as a terminal
shows them). In a shown line, UUID stands for any ID netprefs makes. A command
ending in "&" runs in the background, as in a shell: once it has printed the
lines shown under it the next command runs, and what it prints later shows
before the output of the command that was running then.

The commands run in one shell in a scratch folder laid out like a clone after
scripts/run: build/release is the folder of the programs under test, examples
the source's own. The quick start itself makes the root everything is kept in.

    readme_quickstart.py README PROGRAMS_FOLDER
"""
import os
import re
import subprocess
import sys
import tempfile
import time

UUID = "[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"
SECTION = "## Quick start"


def quick_start(readme):
    text = open(readme, encoding="utf-8").read()
    start = text.find("\n" + SECTION)
    if start < 0:
        sys.exit(f"{readme}: no section {SECTION!r}")
    end = text.find("\n## ", start + 1)
    return text[start:end if end >= 0 else len(text)]


def steps(section):
    """(command, shown lines) in order, from the section's indented blocks."""
    found = []
    for line in section.splitlines():
        if not line.startswith("    "):
            continue
        line = line[4:]
        if line.startswith("$ "):
            found.append((line[2:], []))
        elif found:
            found[-1][1].append(line)
        else:
            sys.exit(f"a shown line before any command: {line!r}")
    if not found:
        sys.exit("the quick start shows no command")
    return found


def pattern(shown):
    return re.compile(re.escape(shown).replace("UUID", UUID) + r"\Z")


class Shell:
    """One bash, as the reader's terminal: each command's output is read
    back from a file of its own once the command has ended."""

    def __init__(self, folder):
        self.folder = folder
        self.count = 0
        env = {k: v for k, v in os.environ.items() if k not in ("NETPREFS_ROOT", "NETPREFS_PPPD")}
        # no system bus: a root of one's own never asks one, and nothing here may
        env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + os.path.join(folder, "no-bus")
        env["TMPDIR"] = folder   # the root the quick start makes goes with the scratch folder
        self.bash = subprocess.Popen(["bash", "--norc", "--noprofile"], cwd=folder, env=env, text=True,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def run(self, command):
        """Runs command; returns the file its output goes to."""
        self.count += 1
        out = os.path.join(self.folder, f".out{self.count}")
        if command.rstrip().endswith("&"):
            line = f"{{ {command.rstrip()[:-1]} ; }} > {out} 2>&1 </dev/null &\necho done\n"
        else:
            line = f"{{ {command} ; }} > {out} 2>&1 </dev/null\necho done\n"
        self.bash.stdin.write(line)
        self.bash.stdin.flush()
        if self.bash.stdout.readline() != "done\n":
            sys.exit(f"the shell ended at: {command}")
        return out

    def close(self):
        self.bash.stdin.write("wait\nexit\n")
        self.bash.stdin.flush()
        self.bash.wait(timeout=120)


def lines_of(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()
    except FileNotFoundError:   # a command in the background that has not started yet
        return []


def wait_for_lines(path, count, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if len(lines_of(path)) >= count:
            return
        time.sleep(0.05)


def main():
    readme, programs = sys.argv[1], sys.argv[2]
    source = os.path.dirname(os.path.abspath(readme))
    failures = []
    with tempfile.TemporaryDirectory(prefix="quickstart-") as folder:
        os.makedirs(os.path.join(folder, "build"))
        os.symlink(os.path.abspath(programs), os.path.join(folder, "build", "release"))
        os.symlink(os.path.join(source, "examples"), os.path.join(folder, "examples"))
        shell = Shell(folder)
        background = []  # [file, lines already taken]
        for command, shown in steps(quick_start(readme)):
            out = shell.run(command)
            if command.rstrip().endswith("&"):
                wait_for_lines(out, len(shown))
                printed = lines_of(out)[:len(shown)]
                background.append([out, len(printed)])
            else:
                printed = []
                for job in background:   # what it printed meanwhile shows first
                    later = lines_of(job[0])[job[1]:]
                    job[1] += len(later)
                    printed += later
                printed += lines_of(out)
            problems = []
            if len(printed) != len(shown):
                problems.append(f"{len(printed)} lines printed, {len(shown)} shown")
            for got, want in zip(printed, shown):
                if not pattern(want).match(got):
                    problems.append(f"shown:   {want}\n    printed: {got}")
            if problems:
                failures.append(f"$ {command}\n  " + "\n  ".join(problems) +
                                "\n  all it printed:\n    " + "\n    ".join(printed))
        shell.close()
    if failures:
        print("The README's quick start does not print what it shows:\n\n" + "\n\n".join(failures))
        return 1
    print("the quick start prints what the README shows")
    return 0


if __name__ == "__main__":
    sys.exit(main())
