#!/usr/bin/env python3
"""Runs clang-tidy over the project's own sources in groups.

Usage: clang-tidy-groups.py SOURCE_DIR BUILD_DIR JOBS CLANG_TIDY [EXTRA_ARG ...]

Nearly all of clang-tidy's time on a file goes to the standard library and
JSON headers every file includes: the checks walk their whole syntax tree
again for each file. Files compiled with the same flags are therefore checked
together, several to a translation unit that includes them one after the
other, so the shared headers are walked once per group. Findings keep their
own files and lines, and the header filter of .clang-tidy widens to the
sources themselves, which are no longer the main file.

Two files of one group may not compile side by side (the same name in two
anonymous namespaces, say); such a group is split before the first file the
compiler failed on, down to single files, which are checked as before.

The translation units live in a temporary folder, where clang-tidy would
look for a .clang-tidy above them and, finding none, fall back to its own
defaults: the project's configuration is therefore named explicitly, and the
runner first asks clang-tidy which checks that command enables and refuses
to run unless they are exactly the configured ones.
"""
import concurrent.futures
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

OWN_FOLDERS = "app|base|bridge|config|launch|platform|runtime|update|tools"
GROUP_SIZE = 12


def own_sources(source_dir, database):
    """Path -> compiler arguments (without output and input), one entry a file."""
    own = re.compile(re.escape(source_dir) + r"/(" + OWN_FOLDERS + r")/")
    sources = {}
    for entry in database:
        path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        if not own.match(path) or path in sources:
            continue
        args = entry.get("arguments") or shlex.split(entry["command"])
        kept, skip = [], False
        for arg in args:
            if skip:
                skip = False
            elif arg in ("-o", "-c"):
                skip = arg == "-o"
            elif os.path.normpath(os.path.join(entry["directory"], arg)) == path:
                continue
            else:
                kept.append(arg)
        sources[path] = (entry["directory"], kept)
    return sources


def header_filter(source_dir):
    """The header filter of .clang-tidy, widened from headers to sources."""
    with open(os.path.join(source_dir, ".clang-tidy")) as f:
        for line in f:
            if line.startswith("HeaderFilterRegex:"):
                pattern = line.split(":", 1)[1].strip().strip("'\"")
                return pattern.replace(r"\.h$", r"\.(h|cpp)$")
    raise SystemExit(".clang-tidy has no HeaderFilterRegex")


def configured_checks(config):
    """The `Checks` globs of a .clang-tidy file, in order ("-" disables). Reads
    the forms the file uses: a plain or quoted value on the key's line, or a
    folded block of indented lines below it."""
    with open(config) as f:
        lines = f.read().splitlines()
    for at, line in enumerate(lines):
        if line.startswith("Checks:"):
            value = line.split(":", 1)[1].strip()
            if value[:1] in (">", "|"):
                block = []
                for following in lines[at + 1:]:
                    if following and not following[0].isspace():
                        break
                    block.append(following)
                value = ",".join(block)
            globs = [g.strip().strip("'\"").strip() for g in value.strip("'\"").split(",")]
            return [g for g in globs if g]
    raise SystemExit("%s has no Checks" % config)


def glob_matches(glob, check):
    pattern = ".*".join(map(re.escape, glob.lstrip("-").split("*")))
    return re.fullmatch(pattern, check) is not None


def enables(globs, check):
    """Whether `globs` turn `check` on: as in clang-tidy, the last glob that
    matches decides."""
    on = False
    for glob in globs:
        if glob_matches(glob, check):
            on = not glob.startswith("-")
    return on


def checks_in_effect_problem(listed, config):
    """Why the checks clang-tidy listed are not those `config` enables, or None."""
    globs = configured_checks(config)
    if not listed:
        return "clang-tidy lists no enabled checks"
    stray = sorted(c for c in listed if not enables(globs, c))
    if stray:
        return "checks that %s does not enable are on: %s" % (config, ", ".join(stray[:5]))
    # Each check named, and each family, that the file turns on is on.
    missing = [g for g in globs if not g.startswith("-")
               and not any(glob_matches(g, c) for c in listed)]
    if missing:
        return "checks that %s enables are off: %s" % (config, ", ".join(missing[:5]))
    return None


def first_failing(files, output):
    """The index of the first of `files` the compiler failed on."""
    failed = {line.split(":", 1)[0] for line in output.splitlines()
              if line.endswith("[clang-diagnostic-error]")}
    return next((i for i, path in enumerate(files) if path in failed), None)


class Runner:
    def __init__(self, tidy, extra, config, filter_regex, work):
        self.tidy, self.extra, self.config = tidy, extra, config
        self.filter, self.work = filter_regex, work

    def unit(self, directory, flags, files):
        """A translation unit including `files`, with its compilation database:
        the clang-tidy command that checks it."""
        name = tempfile.mkdtemp(dir=self.work)
        unit = os.path.join(name, "group.cpp")
        with open(unit, "w") as f:
            for path in files:
                # Including sources is this file's whole point.
                f.write('#include "%s"  // NOLINT(bugprone-suspicious-include)\n' % path)
        with open(os.path.join(name, "compile_commands.json"), "w") as f:
            json.dump([{"directory": directory, "file": unit,
                        "arguments": flags + ["-c", unit]}], f)
        return ([self.tidy, "--config-file=" + self.config, "-p", name, "--quiet",
                 "--header-filter=" + self.filter]
                + ["--extra-arg=" + a for a in self.extra] + [unit])

    def checks_in_effect(self, directory, flags):
        """The checks the command of a unit enables, as clang-tidy lists them."""
        command = self.unit(directory, flags, [])
        result = subprocess.run(command[:1] + ["--list-checks"] + command[1:],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if result.returncode != 0:
            raise SystemExit("clang-tidy cannot list its checks:\n" + result.stdout)
        return {line.strip() for line in result.stdout.splitlines()
                if line.startswith("    ") and line.strip()}

    def check(self, directory, flags, files):
        """Returns (compiled, findings): compiled is False when the group does
        not compile as one translation unit."""
        result = subprocess.run(self.unit(directory, flags, files),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        output = result.stdout
        if result.returncode != 0 and "[clang-diagnostic-error" in output and len(files) > 1:
            return False, output
        # The count of warnings clang-tidy suppressed says nothing.
        lines = [l for l in output.splitlines()
                 if not re.match(r"^\d+ warnings? (and \d+ errors? )?generated\.$", l)]
        return True, ("\n".join(lines) + "\n") if result.returncode != 0 else ""


def main():
    source_dir, build_dir, jobs, tidy = sys.argv[1:5]
    extra = sys.argv[5:]
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        sources = own_sources(source_dir, json.load(f))
    groups = {}
    for path in sorted(sources):
        directory, flags = sources[path]
        groups.setdefault((directory, tuple(flags)), []).append(path)
    if not groups:
        print("clang-tidy: refusing to run: %s/compile_commands.json names no source of %s"
              % (build_dir, source_dir))
        return 1
    work = tempfile.mkdtemp(prefix="clang-tidy-groups.")
    config = os.path.join(source_dir, ".clang-tidy")
    runner = Runner(tidy, extra, config, header_filter(source_dir), work)
    findings, units, splits = [], 0, 0
    try:
        # A run that quietly checks something else must not pass.
        directory, flags = next(iter(groups))
        problem = checks_in_effect_problem(runner.checks_in_effect(directory, list(flags)), config)
        if problem:
            print("clang-tidy: refusing to run: " + problem)
            return 1
        with concurrent.futures.ThreadPoolExecutor(max_workers=int(jobs)) as pool:
            pending = set()

            def submit(directory, flags, files):
                future = pool.submit(runner.check, directory, list(flags), files)
                future.group = (directory, flags, files)
                pending.add(future)

            for (directory, flags), files in groups.items():
                # Groups of even size, so that the last is not a stray file.
                count = -(-len(files) // GROUP_SIZE)
                size = -(-len(files) // count)
                for at in range(0, len(files), size):
                    submit(directory, flags, files[at:at + size])
            while pending:
                done, pending = concurrent.futures.wait(
                    pending, return_when=concurrent.futures.FIRST_COMPLETED)
                for future in done:
                    compiled, output = future.result()
                    directory, flags, files = future.group
                    if not compiled:
                        # The files before the first that failed compiled
                        # together; that one clashes with one of them.
                        splits += 1
                        at = first_failing(files, output) or len(files) // 2
                        submit(directory, flags, files[:at])
                        submit(directory, flags, files[at:])
                        continue
                    units += 1
                    if output:
                        findings.append(output)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("clang-tidy: %d files in %d translation units (%d groups split)"
          % (len(sources), units, splits))
    for output in findings:
        sys.stdout.write(output)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
