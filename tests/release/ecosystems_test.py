#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
"""Configures, builds and stages cell_poller the way each firmware and
distribution build system does, with that system's own CMake invocation, and
judges each result. The rows, their stand-ins for what a build system
includes, and what each must give are the files of ecosystems/ (rows.toml
is the table); this file is the judge. The builds run in a private mount
namespace where GoogleTest, libxml2 and pkg-config are hidden, as on a build
host that has only a compiler; so it needs root, and skips without it.

The firmware rows take the package's own CMake options from the shipped
recipe itself (packaging/), evaluated: make reads the OpenWrt and Buildroot
makefiles with the stand-ins for the files they include (and the menuconfig
defaults or the row's .config fragment), and a stand-in for BitBake's parser
expands the Yocto recipe's EXTRA_OECMAKE. The OpenWrt row also runs the
package's install define, the Buildroot row its init script's.

For each row: every step succeeds (or, for a row that asks for the tests, the
configure fails and names the missing Debian package); on each of the
daemon's compile lines the last -O word and the last _FORTIFY_SOURCE word are
the caller's; the staged daemon's NEEDED entries are the C library and at
most the program interpreter; the build's device, raw mode, lock path,
watchdog and metrics file are the recipe's settings; the recipes' own checks
pass (OpenWrt: the options with a .config fragment, PKG_CONFIG_DEPENDS;
Buildroot: the menu shows the package, or its comment, for the toolchains
Kconfig would; Yocto: EXTRA_OECMAKE is appended to, so that values given
before the recipe's and a .bbappend's reach CMake, and the files its classes
package are staged); the staged tree is exactly the files of
cmake/installed_files.txt (the table the install rules read) that the
build's options select, in its directories, with the table's modes.

    ecosystems_test.py [--work DIR] [ROW...]      (default: every row)

Without --work the rows build in a new temporary directory, removed when
every row passed. JOBS (default 2) is each row's parallel jobs; three rows
build at a time.
"""
import argparse
import concurrent.futures
import glob
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import tomllib
from pathlib import Path

DATA = Path(__file__).resolve().parent / "ecosystems"
ROOT = DATA.parents[2]
TABLE = tomllib.loads((DATA / "rows.toml").read_text())
JOBS = os.environ.get("JOBS", "2")
ROWS_AT_ONCE = 3
SKIP = 77
PACKAGING = ROOT / "packaging"
OPENWRT_RECIPE = PACKAGING / "openwrt" / "Makefile"
BUILDROOT_RECIPE = PACKAGING / "buildroot" / "cell-poller"
YOCTO_RECIPE = next((PACKAGING / "yocto").glob("cell-poller_*.bb"))

# What the package's config symbols mean, for judging the build's cache.
SETTINGS = {"MODEM_DEVICE": "CELL_POLLER_MODEM_DEVICE", "MODEM_RAW": "CELL_POLLER_MODEM_RAW",
            "LOCK_PATH": "CELL_POLLER_LOCK_PATH", "WATCHDOG_SECONDS": "CELL_POLLER_WATCHDOG_SECONDS",
            "METRICS_PATH": "CELL_POLLER_METRICS_PATH"}


def make(work, makefiles, goal, variables):
    """make's stdout for GOAL, reading the makefiles in turn, run in work."""
    argv = ["make", "--no-print-directory", "-s", "-r", "-R"]
    for f in makefiles:
        argv += ["-f", str(f)]
    argv += [f"{k}={v}" for k, v in variables.items()] + [goal]
    return subprocess.run(argv, capture_output=True, text=True, check=True, cwd=work).stdout


def config_fragment(path):
    """A .config fragment's NAME=VALUE lines (comments skipped)."""
    return dict(re.findall(r"^(\w+)=(.*)$", path.read_text(), re.M))


def kconfig_lines(text):
    """The lines of a Kconfig text without its help texts (a help text ends
    at the first line indented less than its own first line)."""
    indent = None  # in a help text: its indentation, once known
    for line in text.expandtabs(8).splitlines():
        stripped = line.lstrip()
        if indent is not None:
            if not stripped:
                continue
            if indent == -1:
                indent = len(line) - len(stripped)
                continue
            if len(line) - len(stripped) >= indent:
                continue
            indent = None
        if stripped.split(None, 1)[:1] in (["help"], ["---help---"]):
            indent = -1
            continue
        yield line


def kconfig_defaults(text):
    """The values menuconfig writes to .config for symbols left at their
    defaults: strings quoted ("" for one without a default), ints as
    written, bools y or absent. Reads `config`, `bool`, `string`, `int` and
    `default` lines, which is all these recipes use for values."""
    values, name, kind = {}, None, None
    for line in kconfig_lines(text):
        words = line.split(None, 1)
        if not words:
            continue
        if words[0] == "config":
            name, kind = words[1].strip(), None
        elif words[0] in ("comment", "if", "endif", "menu", "endmenu"):
            name = None
        elif name and words[0] in ("bool", "string", "int"):
            kind = words[0]
            if kind == "string":
                values[name] = '""'
        elif name and words[0] == "default":
            value = words[1].strip()
            if kind in ("string", "int"):
                values[name] = value
            elif value == "y":
                values[name] = "y"
    return values


def kconfig_shown(text, symbols):
    """Which top-level entries (`config NAME`, `comment "TEXT"`) Kconfig
    shows for the bool symbols that are y: each entry's `depends on` lines
    joined by &&, with !, &&, || and parentheses, as Kconfig evaluates them
    for bools. Entries inside if ... endif are left out."""
    shown, entry, depends, depth = {}, None, [], 0

    def close():
        if entry is not None:
            expr = " and ".join(f"({d})" for d in depends) or "True"
            shown[entry] = eval(expr, {"__builtins__": {}}, {})  # only the words below
    for line in kconfig_lines(text):
        line = line if line.lstrip().startswith('comment "') else line.split("#", 1)[0]
        words = line.split(None, 1)
        if not words:
            continue
        if words[0] in ("config", "comment", "if", "endif"):
            close()
            entry, depends = None, []
            depth += {"if": 1, "endif": -1}.get(words[0], 0)
            if words[0] in ("config", "comment") and depth == 0:
                entry = words[1].strip()
        elif entry and words[:1] == ["depends"] and words[1].startswith("on "):
            tokens = re.findall(r"[A-Za-z0-9_]+|\|\||&&|!|\(|\)", words[1][3:])
            depends.append(" ".join({"||": "or", "&&": "and", "!": "not", "(": "(", ")": ")"}
                                    .get(t, str(t in symbols)) for t in tokens))
    close()
    return shown


def settings_of(config, prefix):
    """The CMake cache values a .config's symbols PREFIX{MODEM_DEVICE,...} ask
    for (an absent string is the empty one)."""
    out = {}
    for symbol, var in SETTINGS.items():
        value = config.get(prefix + symbol, "")
        out[var] = ("ON" if value == "y" else "OFF") if symbol == "MODEM_RAW" else value.strip('"')
    return out


def bitbake_values(files, initial):
    """A stand-in for BitBake's parser, for the files' own assignments in
    turn: "=", "?=" (a value set before wins) and "+=" (appended with a
    space to the value so far), backslash continuations, ${VAR} expanded
    when read. A name with an override (VAR:${PN}) is kept as written; flags
    (VAR[x]), inherit and comments are skipped; inline Python (${@...}) is
    refused."""
    values = dict(initial)
    for path in files:
        for line in re.sub(r"\\\n", " ", path.read_text()).splitlines():
            m = re.fullmatch(r'([A-Za-z0-9_:${}]+)\s*(\?=|\+=|=)\s*"(.*)"\s*', line)
            if not m:
                continue
            name, op, value = m.groups()
            if op == "+=":
                values[name] = f"{values[name]} {value}" if name in values else value
            elif op == "=" or name not in values:
                values[name] = value

    def expand(value, depth=0):
        if "${@" in value:
            raise ValueError(f"the BitBake stand-in does not run inline Python: {value}")
        if depth > 10:
            raise ValueError(f"recursive variable: {value}")
        return re.sub(r"\$\{([A-Za-z0-9_]+)\}",
                      lambda v: expand(values[v.group(1)], depth + 1) if v.group(1) in values
                      else v.group(0), value)
    return {k: expand(v) for k, v in values.items()}


class OpenWrt:
    """make on the shipped Makefile with openwrt/ as TOPDIR (its rules.mk and
    include/), and goals.mk for the questions."""
    @staticmethod
    def make(work, goal, variables):
        return make(work, [OPENWRT_RECIPE, DATA / "openwrt" / "goals.mk"], goal,
                    {"TOPDIR": DATA / "openwrt", **variables})

    @staticmethod
    def config(work, row):
        """The menuconfig defaults of the package's own entries, named as in .config."""
        OpenWrt.make(work, "config", {})
        text = (work / "config.in").read_text()
        return {"CONFIG_" + k: v for k, v in kconfig_defaults(text).items()}

    @staticmethod
    def options(work, config):
        return OpenWrt.make(work, "cmake-options", config).splitlines()

    @staticmethod
    def settings(config, row):
        """The metrics option is a bool: on, the textfile collector's path."""
        out = settings_of(config, "CONFIG_CELL_POLLER_")
        on = config.get("CONFIG_CELL_POLLER_METRICS") == "y"
        out["CELL_POLLER_METRICS_PATH"] = row["vars"]["metrics_path"] if on else ""
        return out

    @staticmethod
    def check(work, config, stage, extras, row):
        """The package's Package/install define, from PKG_INSTALL_DIR to the
        ipkg tree, which judge() compares with the table's daemon component;
        and that PKG_CONFIG_DEPENDS names every one of the package's symbols,
        without which OpenWrt does not rebuild it when one changes."""
        extras["ipkg"] = work / "ipkg"
        OpenWrt.make(work, "package-install",
                     {"PKG_INSTALL_DIR": stage, "IPKG": extras["ipkg"], **config})
        symbols = re.findall(r"^\s*config (\S+)", (work / "config.in").read_text(), re.M)
        depends = set(OpenWrt.make(work, "config-depends", config).split())
        missing = {"CONFIG_" + s for s in symbols} - depends
        return [f"PKG_CONFIG_DEPENDS lacks {sorted(missing)}"] if missing else []


class Buildroot:
    """make on package/Makefile.in's stand-in, then the shipped cell-poller.mk,
    and goals.mk for the questions."""
    @staticmethod
    def make(work, goal, variables):
        return make(work, [DATA / "buildroot" / "package" / "Makefile.in",
                           BUILDROOT_RECIPE / "cell-poller.mk", DATA / "buildroot" / "goals.mk"],
                    goal, variables)

    @staticmethod
    def config(work, row):
        defaults = kconfig_defaults((BUILDROOT_RECIPE / "Config.in").read_text())
        return {**defaults, **config_fragment(DATA / row["config"])}

    @staticmethod
    def options(work, config):
        return Buildroot.make(work, "conf-opts", config).splitlines()

    @staticmethod
    def settings(config, row):
        return settings_of(config, "BR2_PACKAGE_CELL_POLLER_")

    @staticmethod
    def check(work, config, stage, extras, row):
        """CELL_POLLER_INSTALL_INIT_SYSV, as pkg-generic.mk runs it for BusyBox
        init, into the staged tree (the row's package_files); then the menu's
        entries for the table's toolchains."""
        Buildroot.make(work, "install-init",
                       {"TARGET_DIR": stage, "CELL_POLLER_PKGDIR": f"{BUILDROOT_RECIPE}/", **config})
        faults = []
        text = (BUILDROOT_RECIPE / "Config.in").read_text()
        for case in row["expect"]["menu"]:
            want = (case["package"], case["comment"])
            shown = kconfig_shown(text, set(case["y"]))
            comments = [k for k in shown if k.startswith('"')]
            got = (shown.get("BR2_PACKAGE_CELL_POLLER"), any(shown[k] for k in comments))
            if len(comments) != 1 or got != want:
                faults.append(f"with {sorted(case['y'])} the menu shows (package, comment) {got}, "
                              f"want {want}")
        return faults


class Yocto:
    """The BitBake stand-in over conf/bitbake.conf, conf/local.conf, the
    shipped recipe and the .bbappend; the config is its variables."""
    @staticmethod
    def config(work, row):
        pn, pv = YOCTO_RECIPE.stem.split("_")
        files = [DATA / "yocto" / "conf" / "bitbake.conf", DATA / "yocto" / "conf" / "local.conf",
                 YOCTO_RECIPE, DATA / "yocto" / "cell-poller_%.bbappend"]
        return bitbake_values(files, {"PN": pn, "PV": pv})

    @staticmethod
    def options(work, config):
        return shlex.split(config["EXTRA_OECMAKE"])

    @staticmethod
    def settings(config, row):
        return {var: config[var] for var in SETTINGS.values()}

    @staticmethod
    def check(work, v, stage, extras, row):
        """What the recipe's classes package: update-rc.d.bbclass's
        ${sysconfdir}/init.d/${INITSCRIPT_NAME} and systemd.bbclass's
        ${systemd_system_unitdir}/${SYSTEMD_SERVICE:${PN}} must be staged."""
        wanted = [f"{v['sysconfdir']}/init.d/{v['INITSCRIPT_NAME']}",
                  *(f"{v['systemd_system_unitdir']}/{unit}"
                    for unit in v["SYSTEMD_SERVICE:${PN}"].split())]
        return [f"the recipe packages {p}, which is not staged" for p in wanted
                if not (stage / p.lstrip("/")).is_file()]


RECIPES = {"openwrt": OpenWrt, "buildroot": Buildroot, "yocto": Yocto}


def installed_files(build):
    """The staged files cmake/installed_files.txt gives for this build:
    {path: (mode, component)}, its options and directories read from the
    build's cache (where the row's -D values went)."""
    cache = dict(re.findall(r"^([A-Za-z0-9_]+)(?::[A-Z]+)?=(.*)$",
                            (build / "CMakeCache.txt").read_text(), re.M))
    on = lambda option: cache.get(option, "OFF").upper() in ("ON", "1", "TRUE", "YES", "Y")
    prefix = cache["CMAKE_INSTALL_PREFIX"]
    files = {}
    for line in (ROOT / "cmake" / "installed_files.txt").read_text().splitlines():
        if not line[:1].isalpha():
            continue
        component, condition, mode, directory, name, _ = line.split()
        if condition != "-" and not on(condition):
            continue
        base, _, sub = directory.partition("/")
        if base == "SYSTEMD_UNIT_DIR":
            path = cache["CELL_POLLER_SYSTEMD_UNIT_DIR"]
        else:
            path = cache.get("CMAKE_INSTALL_" + base) or {"MANDIR": "share/man"}[base]
        if not path.startswith("/"):
            # GNUInstallDirs: with the prefix /usr or /, SYSCONFDIR is /etc.
            top = "" if base == "SYSCONFDIR" and prefix in ("/", "/usr") else prefix
            path = f"{top.rstrip('/')}/{path}"
        files["/".join(filter(None, [path.strip("/"), sub, name]))] = (int(mode, 8), component)
    return files


def dpkg_buildflags(knobs):
    """The flags dh exports (dpkg-buildflags, with the DEB_* knobs), CPPFLAGS
    folded into CFLAGS and CXXFLAGS as debhelper's cmake build system does."""
    out = subprocess.run(["dpkg-buildflags", "--export=sh"], capture_output=True, text=True,
                         check=True, env={**os.environ, **knobs}).stdout
    flags = dict(re.findall(r'^export (\w+)="(.*)"$', out, re.M))
    return {"CFLAGS": f"{flags['CFLAGS']} {flags['CPPFLAGS']}",
            "CXXFLAGS": f"{flags['CXXFLAGS']} {flags['CPPFLAGS']}",
            "CPPFLAGS": flags["CPPFLAGS"], "LDFLAGS": flags["LDFLAGS"]}


def words_of_daemon(build):
    """The compile lines of the daemon's own sources, as word lists."""
    entries = json.loads((build / "compile_commands.json").read_text())
    lines = []
    for e in entries:
        words = shlex.split(e["command"]) if "command" in e else e["arguments"]
        out = words[words.index("-o") + 1] if "-o" in words else ""
        if re.search(r"(^|/)CMakeFiles/cell_poller(_core)?\.dir/", out):
            lines.append((e["file"], words))
    return lines


def last(words, pattern):
    found = [w for w in words if re.fullmatch(pattern, w)]
    return found[-1] if found else None


def elf(path, option):
    return subprocess.run(["readelf", "-W", option, str(path)], capture_output=True, text=True,
                          check=True).stdout


def compare_tree(top, want, what):
    """Faults where the tree under top differs from want ({path: mode})."""
    got = {str(p.relative_to(top)): p.lstat().st_mode & 0o7777 for p in top.rglob("*")
           if p.is_file() or p.is_symlink()}
    faults = []
    if set(got) != set(want):
        faults.append(f"{what} differs: extra {sorted(set(got) - set(want))}, "
                      f"missing {sorted(set(want) - set(got))}")
    modes = [f"{p} {got[p]:o}, want {want[p]:o}" for p in sorted(set(got) & set(want))
             if got[p] != want[p]]
    if modes:
        faults.append(f"{what}: modes differ: " + "; ".join(modes))
    return faults


def judge(expect, build, stage, extras):
    faults = []
    lines = words_of_daemon(build)
    if not any(f.endswith("src/main.cpp") for f, _ in lines):
        faults.append("no compile line of the daemon's main.cpp in compile_commands.json")
    for file, words in lines:
        for what, pattern in (("O", r"-O.*"), ("fortify", r"-[DU]_FORTIFY_SOURCE(=.*)?")):
            got = last(words, pattern)
            if got != expect.get(what):
                faults.append(f"{Path(file).name}: last {pattern} is {got}, want {expect.get(what)}")
    daemon = next(stage.glob("**/sbin/cell_poller"), None)
    if daemon is None:
        faults.append("no staged sbin/cell_poller")
        needed = []
    else:
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", elf(daemon, "-d"))
        interp = re.findall(r"program interpreter: (.*)\]", elf(daemon, "-l"))
        allowed = {"libc.so.6"} | {Path(i).name for i in interp}
        if "libc.so.6" not in needed or not set(needed) <= allowed:
            faults.append(f"daemon NEEDED {needed}, want libc.so.6 and at most {sorted(allowed)}")
    cache = (build / "CMakeCache.txt").read_text()
    for var, want in extras.get("settings", {}).items():
        got = re.search(rf"^{var}:[A-Z]+=(.*)$", cache, re.M)
        if got is None or got.group(1) != want:
            faults.append(f"{var} is {got and got.group(1)!r} in the build, the recipe asks for {want!r}")
    table = installed_files(build)
    package_files = {p: int(mode, 8) for p, mode in expect.get("package_files", {}).items()}
    faults += compare_tree(stage, {p: mode for p, (mode, _) in table.items()} | package_files,
                           "staged tree")
    if "ipkg" in extras:
        faults += compare_tree(extras["ipkg"], {p: mode for p, (mode, component) in table.items()
                                                if component == "daemon"}, "package")
    summary = (f"{len(lines)} daemon compile lines end in {expect.get('O')} and "
               f"{expect.get('fortify')}; NEEDED {' '.join(needed)}; "
               f"{len(table) + len(package_files)} files staged as the table says")
    if "settings" in extras:
        summary += "; " + " ".join(f"{k.removeprefix('CELL_POLLER_')}={v}"
                                   for k, v in extras["settings"].items())
    return faults, summary


def copy_source(dest, top):
    """The checkout's files (committed and new, not ignored) for an in-source
    build; without git, the tree but for build trees and the work directory."""
    listed = subprocess.run(["git", "-C", str(ROOT), "ls-files", "-co", "--exclude-standard", "-z"],
                            capture_output=True)
    if listed.returncode == 0:
        for f in filter(None, listed.stdout.decode().split("\0")):
            if (ROOT / f).is_file() and not (ROOT / f).resolve().is_relative_to(top):
                (dest / f).parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(ROOT / f, dest / f)
        return
    skip = lambda d, names: [n for n in names if (Path(d) / n).resolve() == top
                             or (Path(d) / n / "CMakeCache.txt").exists()]
    shutil.copytree(ROOT, dest, symlinks=True, ignore=skip)


def run_row(row, top):
    name, expect = row["name"], row["expect"]
    work = top / name
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    log = open(top / f"{name}.log", "w")
    if row.get("in_source"):
        src = build = work / "src"
        copy_source(src, top)
    else:
        src, build = ROOT, work / "build"
    stage = work / "stage"
    build.mkdir(parents=True, exist_ok=True)
    subst = dict(src=str(src), build=str(build), stage=str(stage), work=str(work), data=str(DATA),
                 jobs=JOBS)
    subst |= {k: v.format(**subst) for k, v in row.get("vars", {}).items()}
    fill = lambda s: s.format(**subst)
    argv_of = lambda key: [w for a in row[key]
                           for w in (TABLE["lists"][a[1:]] if a[:1] == "@" else [a])]
    extras, config, recipe, options = {}, None, RECIPES.get(row.get("recipe")), []
    try:
        if recipe:
            # The shipped recipe's own options, evaluated for the row's settings.
            config = recipe.config(work, row)
            options = recipe.options(work, config)
            print(f"# from the recipe: {shlex.join(options)}", file=log, flush=True)
            extras["settings"] = recipe.settings(config, row) | expect.get("settings", {})
    except (subprocess.CalledProcessError, ValueError) as e:
        return name, [f"the recipe could not be read: {getattr(e, 'stderr', None) or e}"], ""
    for path, source in row.get("copy", {}).items():
        shutil.copytree(DATA / source, work / path)
    for path, source in row.get("templates", {}).items():
        (work / path).write_text(re.sub(r"@(\w+)@", lambda m: subst[m.group(1)],
                                        (DATA / source).read_text()))
    for path, target in row.get("links", {}).items():
        (work / path).parent.mkdir(parents=True, exist_ok=True)
        (work / path).symlink_to(target)
    env = {**os.environ, **(dpkg_buildflags(row["buildflags"]) if "buildflags" in row else {}),
           **{k: fill(v) for k, v in row.get("env", {}).items()}}

    def step(key, step_env):
        argv = [w for a in argv_of(key) for w in (options if a == "{recipe}" else [fill(a)])]
        print(f"$ {shlex.join(argv)}", file=log, flush=True)
        result = subprocess.run(argv, cwd=build, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True, env={**env, **{k: fill(v) for k, v in step_env.items()}})
        log.write(result.stdout)
        log.flush()
        return result

    if "install" in row and not any("DESTDIR" in a for a in
                                    argv_of("install") + list(row.get("install_env", {}))):
        return name, ["the install step has no DESTDIR: it would install into this machine"], ""
    configured = step("configure", {})
    if "configure_fails" in expect:
        want = expect["configure_fails"]
        if configured.returncode == 0:
            return name, [f"configure succeeded; it should fail saying '{want}'"], ""
        if want not in " ".join(configured.stdout.split()):
            return name, [f"configure failed without saying '{want}'"], ""
        return name, [], f"configure stops: ...{want}..."
    for what, result in (("configure", lambda: configured), ("build", lambda: step("build", {})),
                         ("install", lambda: step("install", row.get("install_env", {})))):
        done = result()
        if done.returncode != 0:
            tail = "\n    ".join(done.stdout.splitlines()[-20:])
            return name, [f"{what} failed (exit {done.returncode}), its last lines:\n    {tail}"], ""
    faults = []
    if "options_with" in expect:
        # The recipe's options for a .config fragment over the row's config.
        case = expect["options_with"]
        got = recipe.options(work, {**config, **config_fragment(DATA / case["config"])})
        for want in map(fill, case["options"]):
            if [o for o in got if o.startswith(want.split("=")[0] + "=")] != [want]:
                faults.append(f"with {case['config']} the recipe passes {got}, not {want}")
    if recipe:
        try:
            faults += recipe.check(work, config, stage, extras, row)
        except subprocess.CalledProcessError as e:
            faults.append(f"the recipe's install define failed: {e.stderr.strip()}")
    if faults:
        return name, faults, ""
    return (name, *judge(expect, build, stage, extras))


def hide():
    """An empty directory over each hidden one, and a file that is not
    executable over each hidden program, in this mount namespace."""
    empty, blank = tempfile.mkdtemp(), tempfile.mkstemp()[1]
    for d in TABLE["hide_dirs"]:
        if os.path.isdir(d):
            subprocess.run(["mount", "--bind", empty, d], check=True)
    for tool in sorted({os.path.realpath(t) for p in TABLE["hide_programs"] for t in glob.glob(p)}):
        subprocess.run(["mount", "--bind", blank, tool], check=True)
    os.rmdir(empty)
    os.unlink(blank)


def run_rows(rows, top):
    hide()
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=ROWS_AT_ONCE) as pool:
        for name, faults, summary in pool.map(lambda r: run_row(r, top), rows):
            if faults:
                failed += 1
                print(f"FAIL {name}:", *faults, sep="\n  ")
                print(f"  log: {top / (name + '.log')}")
            else:
                print(f"ok   {name}: {summary}")
    if failed:
        print(f"{failed} of {len(rows)} ecosystem rows failed")
        return 1
    print(f"all {len(rows)} ecosystem rows passed")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--work", type=Path, help="where the rows build (kept)")
    parser.add_argument("--in-namespace", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("rows", nargs="*", metavar="ROW")
    args = parser.parse_args()
    names = [r["name"] for r in TABLE["row"]]
    if not set(args.rows) <= set(names):
        parser.error(f"unknown row; rows: {' '.join(names)}")
    rows = [r for r in TABLE["row"] if not args.rows or r["name"] in args.rows]
    if args.in_namespace:
        return run_rows(rows, args.work)
    if os.geteuid() != 0:
        print("skipped: the builds hide GoogleTest, libxml2 and pkg-config in a private mount "
              "namespace, which needs root")
        return SKIP
    missing = [p for p in TABLE["needs"] if not shutil.which(p)]
    if missing:
        print(f"skipped: missing {' '.join(missing)} (scripts/ci/25-ecosystems.sh installs them)")
        return SKIP
    probe = subprocess.run(["unshare", "--mount", "true"], capture_output=True, text=True)
    if probe.returncode != 0:
        print(f"skipped: no private mount namespace here: {probe.stderr.strip()}")
        return SKIP
    top = (args.work.resolve() if args.work
           else Path(tempfile.mkdtemp(prefix="cell_poller-ecosystems-")))
    top.mkdir(parents=True, exist_ok=True)
    code = subprocess.run(["unshare", "--mount", "--propagation", "private", "--", sys.executable,
                           __file__, "--in-namespace", "--work", str(top), *args.rows]).returncode
    if code == 0 and not args.work:
        shutil.rmtree(top)
    return code


if __name__ == "__main__":
    sys.exit(main())
