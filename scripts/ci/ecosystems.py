#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
"""Configures, builds and stages cell_poller the way each firmware and
distribution build system does, with that system's own CMake invocation, and
judges each result. Run by scripts/ci/25-ecosystems.sh in a mount namespace
where GoogleTest, libxml2 and pkg-config are hidden, as on a build host that
has only a compiler.

The firmware rows take the package's own CMake options from the shipped
recipe itself, evaluated: make reads the OpenWrt and Buildroot makefiles with
small stand-ins for the files they include (and the menuconfig defaults or
the row's .config), and a stand-in for BitBake's parser expands the Yocto
recipe's EXTRA_OECMAKE. The OpenWrt row also runs the package's install
define, the Buildroot row its init script's.

For each row: every step succeeds (or, for a row that asks for the tests, the
configure fails and names the missing Debian package); on each of the
daemon's compile lines the last -O word and the last _FORTIFY_SOURCE word are
the caller's; the staged daemon's NEEDED entries are the C library and at
most the program interpreter; the build's device, raw mode and lock path are
the recipe's settings (the metrics file and the watchdog among them); the
recipes' own checks pass (OpenWrt: the metrics option's path and
PKG_CONFIG_DEPENDS; Buildroot: the menu shows the package, or its comment,
for the toolchains Kconfig would; Yocto: EXTRA_OECMAKE is appended to, so
that values given before the recipe's and a .bbappend's reach CMake); the
staged tree is exactly the files of
cmake/installed_files.txt (the table the install rules read) that the
build's options select, in its directories, with the table's modes.

    scripts/ci/ecosystems.py [ROW...]      (default: every row)
"""
import concurrent.futures
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
WORK = ROOT / "build" / "ecosystems"
JOBS = os.environ.get("JOBS", "2")  # per row; four rows at a time
PACKAGING = ROOT / "packaging"
OPENWRT_RECIPE = PACKAGING / "openwrt" / "Makefile"
BUILDROOT_RECIPE = PACKAGING / "buildroot" / "cell-poller"
YOCTO_RECIPE = next((PACKAGING / "yocto").glob("cell-poller_*.bb"))


def make_eval(makefiles, stand_ins, goal, variables, work):
    """Runs make on the shipped makefiles with stand_ins ({name: text}, written
    to work/stand-in/) for what they include; returns make's stdout."""
    stub = work / "stand-in"
    stub.mkdir(parents=True, exist_ok=True)
    for name, text in stand_ins.items():
        (stub / name).write_text(text)
    argv = ["make", "--no-print-directory", "-s", "-r", "-R", "STUB=" + str(stub)]
    for f in makefiles:
        argv += ["-f", str(stub / f) if f in stand_ins else str(f)]
    argv += [f"{k}={v}" for k, v in variables.items()] + [goal]
    return subprocess.run(argv, capture_output=True, text=True, check=True, cwd=work).stdout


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


# What the package's config symbols mean, for judging the build's cache.
SETTINGS = {"MODEM_DEVICE": "CELL_POLLER_MODEM_DEVICE", "MODEM_RAW": "CELL_POLLER_MODEM_RAW",
            "LOCK_PATH": "CELL_POLLER_LOCK_PATH", "WATCHDOG_SECONDS": "CELL_POLLER_WATCHDOG_SECONDS",
            "METRICS_PATH": "CELL_POLLER_METRICS_PATH"}


def settings_of(config, prefix):
    """The CMake cache values a .config's symbols PREFIX{MODEM_DEVICE,...} ask
    for (an absent string is the empty one)."""
    out = {}
    for symbol, var in SETTINGS.items():
        value = config.get(prefix + symbol, "")
        out[var] = ("ON" if value == "y" else "OFF") if symbol == "MODEM_RAW" else value.strip('"')
    return out


# Where OpenWrt's prometheus-node-exporter-lua-textfile reads (/var/prometheus/*.prom).
OPENWRT_METRICS_PATH = "/var/prometheus/cell_poller.prom"


def openwrt_settings(config):
    """OpenWrt's metrics option is a bool: on, the textfile collector's path."""
    out = settings_of(config, "CONFIG_CELL_POLLER_")
    out["CELL_POLLER_METRICS_PATH"] = OPENWRT_METRICS_PATH if config.get(
        "CONFIG_CELL_POLLER_METRICS") == "y" else ""
    return out


OPENWRT_STAND_INS = {
    # rules.mk: INCLUDE_DIR and what the package uses of it, as OpenWrt defines them.
    "rules.mk": ('INCLUDE_DIR := $(STUB)\nqstrip = $(strip $(subst ",,$(1)))\n'
                 "INSTALL_DIR = install -d -m0755\nINSTALL_BIN = install -m0755\n"),
    # package.mk: BuildPackage makes nothing here; cmake.mk's CMAKE_OPTIONS start empty.
    "package.mk": "BuildPackage =\n",
    "cmake.mk": "",
    "goals.mk": ("cmake-options: ; @printf '%s\\n' $(CMAKE_OPTIONS)\n"
                 "config: ; $(file >config.in,$(Package/cell-poller/config))\n"
                 "config-depends: ; @printf '%s\\n' $(PKG_CONFIG_DEPENDS)\n"
                 "package-install: ; $(call Package/cell-poller/install,$(IPKG))\n"),
}


def openwrt_config(work):
    """The menuconfig defaults of the package's own entries, named as in .config."""
    make_eval([OPENWRT_RECIPE, "goals.mk"], OPENWRT_STAND_INS, "config",
              {"TOPDIR": work / "stand-in"}, work)
    return {"CONFIG_" + k: v for k, v in kconfig_defaults((work / "config.in").read_text()).items()}


def openwrt_recipe(work, config):
    out = make_eval([OPENWRT_RECIPE, "goals.mk"], OPENWRT_STAND_INS, "cmake-options",
                    {"TOPDIR": work / "stand-in", **config}, work)
    return out.splitlines()


def openwrt_package(work, config, stage, extras):
    """The package's Package/install define, from PKG_INSTALL_DIR to the ipkg
    tree, which judge() compares with the table's daemon component. Then what
    the recipe asks for with the metrics on (the build above has them off, its
    default), and that PKG_CONFIG_DEPENDS names every one of the package's
    symbols, without which OpenWrt does not rebuild it when one changes."""
    make_eval([OPENWRT_RECIPE, "goals.mk"], OPENWRT_STAND_INS, "package-install",
              {"TOPDIR": work / "stand-in", "PKG_INSTALL_DIR": stage, "IPKG": work / "ipkg",
               **config}, work)
    extras["ipkg"] = work / "ipkg"
    faults = []
    on = {**config, "CONFIG_CELL_POLLER_METRICS": "y", "CONFIG_CELL_POLLER_WATCHDOG_SECONDS": "12"}
    options = openwrt_recipe(work, on)
    for want in (f"-DCELL_POLLER_METRICS_PATH={OPENWRT_METRICS_PATH}",
                 "-DCELL_POLLER_WATCHDOG_SECONDS=12"):
        if [o for o in options if o.startswith(want.split("=")[0] + "=")] != [want]:
            faults.append(f"with CONFIG_CELL_POLLER_METRICS=y the recipe passes {options}, not {want}")
    symbols = set(re.findall(r"^\s*config (\S+)", (work / "config.in").read_text(), re.M))
    depends = set(make_eval([OPENWRT_RECIPE, "goals.mk"], OPENWRT_STAND_INS, "config-depends",
                            {"TOPDIR": work / "stand-in", **config}, work).split())
    missing = {"CONFIG_" + s for s in symbols} - depends
    if missing:
        faults.append(f"PKG_CONFIG_DEPENDS lacks {sorted(missing)}")
    return faults


BUILDROOT_STAND_INS = {
    # package/pkg-utils.mk's qstrip; pkg-cmake.mk's cmake-package, which makes nothing here.
    "pkg.mk": 'qstrip = $(strip $(subst ",,$(1)))\ncmake-package =\nINSTALL = install\n',
    "goals.mk": ("conf-opts: ; @printf '%s\\n' $(CELL_POLLER_CONF_OPTS)\n"
                 "install-init: ; $(CELL_POLLER_INSTALL_INIT_SYSV)\n"),
}


def buildroot_config(overrides):
    config = kconfig_defaults((BUILDROOT_RECIPE / "Config.in").read_text())
    return {**config, **overrides}


def buildroot_recipe(work, config):
    return make_eval(["pkg.mk", BUILDROOT_RECIPE / "cell-poller.mk", "goals.mk"],
                     BUILDROOT_STAND_INS, "conf-opts", config, work).splitlines()


# Toolchains and what Buildroot's menu shows for them: the package, and the
# comment that says which toolchain option it lacks. Per Buildroot's manual
# an architecture's lack of 4-byte atomics (the daemon's std::atomic<int>
# must be lock-free) gets no comment: no toolchain option would give them.
BUILDROOT_TOOLCHAINS = [
    # symbols that are y, package shown, comment shown
    ({"BR2_TOOLCHAIN_HAS_SYNC_4", "BR2_INSTALL_LIBSTDCPP", "BR2_TOOLCHAIN_GCC_AT_LEAST_11"}, True, False),
    ({"BR2_TOOLCHAIN_HAS_SYNC_4", "BR2_TOOLCHAIN_GCC_AT_LEAST_11"}, False, True),
    ({"BR2_TOOLCHAIN_HAS_SYNC_4", "BR2_INSTALL_LIBSTDCPP"}, False, True),
    ({"BR2_INSTALL_LIBSTDCPP", "BR2_TOOLCHAIN_GCC_AT_LEAST_11"}, False, False),
    (set(), False, False),
]


def buildroot_init(work, config, stage, extras):
    """CELL_POLLER_INSTALL_INIT_SYSV, as pkg-generic.mk runs it for BusyBox
    init, into the staged tree (the row's package_files); then the menu's
    entries for the toolchains above."""
    make_eval(["pkg.mk", BUILDROOT_RECIPE / "cell-poller.mk", "goals.mk"], BUILDROOT_STAND_INS,
              "install-init", {"TARGET_DIR": stage, "CELL_POLLER_PKGDIR": f"{BUILDROOT_RECIPE}/",
                               **config}, work)
    faults = []
    text = (BUILDROOT_RECIPE / "Config.in").read_text()
    for symbols, package, comment in BUILDROOT_TOOLCHAINS:
        shown = kconfig_shown(text, symbols)
        comments = [k for k in shown if k.startswith('"')]
        got = (shown.get("BR2_PACKAGE_CELL_POLLER"), any(shown[k] for k in comments))
        if len(comments) != 1 or got != (package, comment):
            faults.append(f"with {sorted(symbols)} the menu shows (package, comment) {got}, "
                          f"want {(package, comment)}")
    return faults


def bitbake_values(recipe_text, conf):
    """A stand-in for BitBake's parser, for the recipe's own assignments:
    "=", "?=" (conf, the row's bitbake.conf and local.conf values, wins
    over "?=") and "+=" (appended with a space to the value so far),
    backslash continuations, ${VAR} expanded when read. A name with an
    override (VAR:${PN}) is kept as written; flags (VAR[x]), inherit and
    comments are skipped; inline Python (${@...}) is refused."""
    values = dict(conf)
    text = re.sub(r"\\\n", " ", recipe_text)
    for line in text.splitlines():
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


# A layer's cell-poller_%.bbappend, parsed after the recipe.
YOCTO_BBAPPEND = 'EXTRA_OECMAKE += "-DCELL_POLLER_CYCLE_PAUSE_SECONDS=3"\n'


def yocto_values(conf):
    return bitbake_values(YOCTO_RECIPE.read_text() + YOCTO_BBAPPEND, conf)


def yocto_recipe(conf):
    return shlex.split(yocto_values(conf)["EXTRA_OECMAKE"])


def yocto_package(work, conf, stage, extras):
    """What the recipe's classes package: update-rc.d.bbclass's
    ${sysconfdir}/init.d/${INITSCRIPT_NAME} and systemd.bbclass's
    ${systemd_system_unitdir}/${SYSTEMD_SERVICE:${PN}} must be staged."""
    v = yocto_values(conf)
    wanted = [f"{v['sysconfdir']}/init.d/{v['INITSCRIPT_NAME']}",
              *(f"{v['systemd_system_unitdir']}/{unit}" for unit in v["SYSTEMD_SERVICE:${PN}"].split())]
    return [f"the recipe packages {p}, which is not staged" for p in wanted
            if not (stage / p.lstrip("/")).is_file()]


def installed_files(build):
    """The staged files cmake/installed_files.txt gives for this build:
    {path: mode}, its options and directories read from the build's cache
    (where the row's -D values went)."""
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


def dpkg_buildflags(env=None):
    """The flags dh exports (dpkg-buildflags), with env's DEB_* knobs."""
    out = subprocess.run(["dpkg-buildflags", "--export=sh"], capture_output=True, text=True,
                         check=True, env={**os.environ, **(env or {})}).stdout
    flags = dict(re.findall(r'^export (\w+)="(.*)"$', out, re.M))
    return {k: flags[k] for k in ("CFLAGS", "CXXFLAGS", "CPPFLAGS", "LDFLAGS")}


def debhelper(name, extra_env=None, compilers=None):
    """dh_auto_configure/build/install, debhelper 13.11 (Debian 12) at compat
    13, cmake build system, makefile backend, on the build machine. The
    cmake build system folds CPPFLAGS into CFLAGS and CXXFLAGS."""
    flags = dpkg_buildflags(extra_env)
    env = {**flags, **(compilers or {})}
    env["CFLAGS"] += " " + flags["CPPFLAGS"]
    env["CXXFLAGS"] += " " + flags["CPPFLAGS"]
    configure = ["cmake", "{src}", "-DCMAKE_INSTALL_PREFIX=/usr", "-DCMAKE_BUILD_TYPE=None",
                 "-DCMAKE_INSTALL_SYSCONFDIR=/etc", "-DCMAKE_INSTALL_LOCALSTATEDIR=/var",
                 "-DCMAKE_EXPORT_NO_PACKAGE_REGISTRY=ON", "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF",
                 "-DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON",
                 "-DFETCHCONTENT_FULLY_DISCONNECTED=ON", "-DCMAKE_INSTALL_RUNSTATEDIR=/run",
                 "-DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON", "-DCMAKE_BUILD_RPATH_USE_ORIGIN=ON",
                 "-GUnix Makefiles", "-DCMAKE_VERBOSE_MAKEFILE=ON",
                 "-DCMAKE_INSTALL_LIBDIR=lib/x86_64-linux-gnu"]
    if compilers:
        configure += [f"-DCMAKE_C_COMPILER={compilers['CC']}",
                      f"-DCMAKE_CXX_COMPILER={compilers['CXX']}"]
    return dict(
        name=name, env=env, configure=configure,
        build=["make", "-j" + JOBS, "INSTALL=install --strip-program=true", "VERBOSE=1"],
        install=["make", "-j1", "install", "DESTDIR={stage}", "AM_UPDATE_INFO_DIR=no",
                 "INSTALL=install --strip-program=true"])


# OpenWrt's include/cmake.mk (Build/Configure/Default) for a mipsel_24kc
# target with the default hardening of include/hardening.mk (-fstack-protector,
# _FORTIFY_SOURCE=1, full RELRO; no PIE for a package that does not ask).
# Debian's mipsel compiler stands in for OpenWrt's: -fhonour-copts (an OpenWrt
# GCC patch) and -msoft-float (Debian's C library is hard-float) are left out.
OPENWRT_CFLAGS = ("-Os -pipe -mno-branch-likely -mips32r2 -mtune=24kc -fno-caller-saves -fno-plt "
                  "-mips16 -minterlink-mips16 -Wformat -Werror=format-security -fstack-protector "
                  "-D_FORTIFY_SOURCE=1 -Wl,-z,now -Wl,-z,relro")
OPENWRT_CPPFLAGS = "-I{work}/staging/usr/include -I{work}/staging/include"
OPENWRT_LDFLAGS = "-L{work}/staging/usr/lib -L{work}/staging/lib -znow -zrelro"
OPENWRT = dict(
    name="openwrt",
    env={"CFLAGS": f"{OPENWRT_CFLAGS} {OPENWRT_CPPFLAGS}",
         "CXXFLAGS": f"{OPENWRT_CFLAGS} {OPENWRT_CPPFLAGS}",
         "LDFLAGS": OPENWRT_LDFLAGS},
    configure=[
        "cmake", "--no-warn-unused-cli", "-DCMAKE_SYSTEM_NAME=Linux", "-DCMAKE_SYSTEM_VERSION=1",
        "-DCMAKE_SYSTEM_PROCESSOR=mipsel", "-DCMAKE_BUILD_TYPE=Release",
        "-DCMAKE_C_FLAGS_RELEASE=-DNDEBUG", "-DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG",
        "-DCMAKE_C_COMPILER_LAUNCHER=", "-DCMAKE_C_COMPILER=/usr/bin/mipsel-linux-gnu-gcc",
        "-DCMAKE_CXX_COMPILER_LAUNCHER=", "-DCMAKE_CXX_COMPILER=/usr/bin/mipsel-linux-gnu-g++",
        "-DCMAKE_ASM_COMPILER_LAUNCHER=", "-DCMAKE_ASM_COMPILER=/usr/bin/mipsel-linux-gnu-gcc",
        f"-DCMAKE_EXE_LINKER_FLAGS:STRING={OPENWRT_LDFLAGS}",
        f"-DCMAKE_MODULE_LINKER_FLAGS:STRING={OPENWRT_LDFLAGS} -Wl,-Bsymbolic-functions",
        f"-DCMAKE_SHARED_LINKER_FLAGS:STRING={OPENWRT_LDFLAGS} -Wl,-Bsymbolic-functions",
        "-DCMAKE_AR=/usr/bin/mipsel-linux-gnu-gcc-ar", "-DCMAKE_NM=/usr/bin/mipsel-linux-gnu-gcc-nm",
        "-DCMAKE_RANLIB=/usr/bin/mipsel-linux-gnu-gcc-ranlib",
        "-DCMAKE_FIND_ROOT_PATH={work}/staging/usr;/usr/mipsel-linux-gnu",
        "-DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER", "-DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY",
        "-DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY", "-DCMAKE_STRIP=:", "-DCMAKE_INSTALL_PREFIX=/usr",
        "-DDL_LIBRARY={work}/staging", "-DCMAKE_PREFIX_PATH={work}/staging",
        "-DCMAKE_SKIP_RPATH=TRUE", "-DCMAKE_EXPORT_PACKAGE_REGISTRY=FALSE",
        "-DCMAKE_EXPORT_NO_PACKAGE_REGISTRY=TRUE", "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=FALSE",
        "-DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=TRUE",
        "-DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=FALSE",
        "-DCMAKE_FIND_PACKAGE_NO_SYSTEM_PACKAGE_REGISTRY=TRUE", "-DBUILD_TESTING=OFF",
        # CMAKE_OPTIONS: PKG_USE_NINJA, then the package Makefile's own.
        "-DCMAKE_GENERATOR=Ninja", "{recipe}", "{src}"],
    # The shipped Makefile, at its menuconfig defaults (among them the lock
    # in /var/cell_poller/, not the build's default; the metrics off).
    config=openwrt_config,
    recipe=openwrt_recipe,
    settings=openwrt_settings,
    build=["ninja", "-j" + JOBS, "-C", "{build}"],
    # Build/Install/Default with PKG_INSTALL: a plain install.
    install=["ninja", "-C", "{build}", "install"],
    install_env={"DESTDIR": "{stage}"},
    # Package/cell-poller/install takes the daemon component's files.
    package=openwrt_package,
    expect=dict(O="-Os", fortify="-D_FORTIFY_SOURCE=1"))

# Buildroot's pkg-cmake.mk for a target package, with the toolchain file that
# support/misc/toolchainfile.cmake.in becomes for a 32-bit PowerPC glibc
# toolchain at the default settings (-O2, no debug information,
# _FORTIFY_SOURCE=1; the stack protector, PIE and RELRO live in Buildroot's
# compiler wrapper, which Debian's compiler stands in for without them). The
# host directory links the Buildroot tool names to Debian's powerpc compiler
# and its sysroot to /. The package builds in its source directory.
BUILDROOT_CFLAGS = "-D_LARGEFILE_SOURCE -D_LARGEFILE64_SOURCE -D_FILE_OFFSET_BITS=64 -O2 -g0 -D_FORTIFY_SOURCE=1"
BUILDROOT_TOOLCHAIN_FILE = """\
string(REPLACE "/share/buildroot" "" RELOCATED_HOST_DIR ${CMAKE_CURRENT_LIST_DIR})
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})
if(NOT DEFINED CMAKE_SYSTEM_NAME)
  set(CMAKE_SYSTEM_NAME Buildroot)
endif()
if(NOT DEFINED CMAKE_SYSTEM_VERSION)
  set(CMAKE_SYSTEM_VERSION 1)
endif()
if(NOT DEFINED CMAKE_SYSTEM_PROCESSOR)
  set(CMAKE_SYSTEM_PROCESSOR powerpc)
endif()
if(NOT DEFINED CMAKE_C_FLAGS_DEBUG)
  set(CMAKE_C_FLAGS_DEBUG "" CACHE STRING "Debug CFLAGS")
endif()
if(NOT DEFINED CMAKE_C_FLAGS_RELEASE)
  set(CMAKE_C_FLAGS_RELEASE " -DNDEBUG" CACHE STRING "Release CFLAGS")
endif()
if(NOT DEFINED CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Release CACHE STRING "Buildroot build configuration")
endif()
if(NOT DEFINED CMAKE_C_FLAGS)
  set(CMAKE_C_FLAGS "@CFLAGS@" CACHE STRING "Buildroot CFLAGS")
endif()
if(NOT DEFINED CMAKE_EXE_LINKER_FLAGS)
  set(CMAKE_EXE_LINKER_FLAGS "" CACHE STRING "Buildroot LDFLAGS for executables")
endif()
if(NOT DEFINED CMAKE_SHARED_LINKER_FLAGS)
  set(CMAKE_SHARED_LINKER_FLAGS "" CACHE STRING "Buildroot LDFLAGS for shared libraries")
endif()
if(NOT DEFINED CMAKE_MODULE_LINKER_FLAGS)
  set(CMAKE_MODULE_LINKER_FLAGS "" CACHE STRING "Buildroot LDFLAGS for module libraries")
endif()
if(NOT DEFINED CMAKE_INSTALL_SO_NO_EXE)
  set(CMAKE_INSTALL_SO_NO_EXE 0)
endif()
if(NOT DEFINED CMAKE_PROGRAM_PATH)
  set(CMAKE_PROGRAM_PATH "${RELOCATED_HOST_DIR}/bin")
endif()
if(NOT DEFINED CMAKE_SYSROOT)
  set(CMAKE_SYSROOT "${RELOCATED_HOST_DIR}/powerpc-buildroot-linux-gnu/sysroot")
endif()
if(NOT DEFINED CMAKE_FIND_ROOT_PATH)
  set(CMAKE_FIND_ROOT_PATH "${RELOCATED_HOST_DIR}/powerpc-buildroot-linux-gnu/sysroot")
endif()
if(NOT DEFINED CMAKE_FIND_ROOT_PATH_MODE_PROGRAM)
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
endif()
if(NOT DEFINED CMAKE_FIND_ROOT_PATH_MODE_PACKAGE)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
endif()
if(NOT DEFINED CMAKE_FIND_ROOT_PATH_MODE_LIBRARY)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
endif()
if(NOT DEFINED CMAKE_FIND_ROOT_PATH_MODE_INCLUDE)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
endif()
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${RELOCATED_HOST_DIR}/powerpc-buildroot-linux-gnu/sysroot")
if(NOT DEFINED CMAKE_C_COMPILER)
  set(CMAKE_C_COMPILER "${RELOCATED_HOST_DIR}/bin/powerpc-buildroot-linux-gnu-gcc")
endif()
if(1)
  if(NOT DEFINED CMAKE_CXX_FLAGS_DEBUG)
    set(CMAKE_CXX_FLAGS_DEBUG "" CACHE STRING "Debug CXXFLAGS")
  endif()
  if(NOT DEFINED CMAKE_CXX_FLAGS_RELEASE)
    set(CMAKE_CXX_FLAGS_RELEASE " -DNDEBUG" CACHE STRING "Release CXXFLAGS")
  endif()
  if(NOT DEFINED CMAKE_CXX_FLAGS)
    set(CMAKE_CXX_FLAGS "@CFLAGS@" CACHE STRING "Buildroot CXXFLAGS")
  endif()
  if(NOT DEFINED CMAKE_CXX_COMPILER)
    set(CMAKE_CXX_COMPILER "${RELOCATED_HOST_DIR}/bin/powerpc-buildroot-linux-gnu-g++")
  endif()
endif()
""".replace("@CFLAGS@", BUILDROOT_CFLAGS)
BUILDROOT = dict(
    name="buildroot",
    in_source=True,
    files={"host/share/buildroot/toolchainfile.cmake": BUILDROOT_TOOLCHAIN_FILE,
           # Buildroot's own platform: Linux under another name.
           "host/share/buildroot/Platform/Buildroot.cmake": "include(Platform/Linux)\n"},
    links={"host/powerpc-buildroot-linux-gnu/sysroot": "/",
           **{f"host/bin/powerpc-buildroot-linux-gnu-{tool}": f"/usr/bin/powerpc-linux-gnu-{tool}"
              for tool in ("gcc", "g++", "cpp", "ar", "ranlib", "nm", "strip", "objcopy",
                           "objdump", "readelf", "ld", "as")}},
    configure=[
        "cmake", "{src}", "-DCMAKE_TOOLCHAIN_FILE={work}/host/share/buildroot/toolchainfile.cmake",
        "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_INSTALL_PREFIX=/usr", "-DCMAKE_COLOR_MAKEFILE=OFF",
        "-DBUILD_DOC=OFF", "-DBUILD_DOCS=OFF", "-DBUILD_EXAMPLE=OFF", "-DBUILD_EXAMPLES=OFF",
        "-DBUILD_TEST=OFF", "-DBUILD_TESTS=OFF", "-DBUILD_TESTING=OFF", "-DBUILD_SHARED_LIBS=ON",
        # CELL_POLLER_CONF_OPTS, from the shipped cell-poller.mk.
        "{recipe}"],
    # A .config for a USB modem: every option of the package away from its
    # default; BusyBox init (no BR2_INIT_SYSTEMD).
    config=lambda work: buildroot_config({
        "BR2_PACKAGE_CELL_POLLER_MODEM_DEVICE": '"/dev/ttyUSB2"',
        "BR2_PACKAGE_CELL_POLLER_MODEM_RAW": "y",
        "BR2_PACKAGE_CELL_POLLER_LOCK_PATH": '"/run/cell_poller.lock"',
        "BR2_PACKAGE_CELL_POLLER_WATCHDOG_SECONDS": "10",
        "BR2_PACKAGE_CELL_POLLER_METRICS_PATH": '"/var/lib/prometheus/cell_poller.prom"'}),
    recipe=buildroot_recipe,
    settings=lambda config: settings_of(config, "BR2_PACKAGE_CELL_POLLER_"),
    build=["make", "-j" + JOBS, "-C", "{build}"],
    install=["make", "DESTDIR={stage}", "install/fast", "-C", "{build}"],
    # Then the package's CELL_POLLER_INSTALL_INIT_SYSV into the same tree.
    package=buildroot_init,
    package_files={"etc/init.d/S95cell_poller": 0o755},
    expect=dict(O="-O2", fortify="-D_FORTIFY_SOURCE=1"))

# Yocto's cmake.bbclass: the toolchain file of cmake_do_generate_toolchain_file
# and cmake_do_configure's arguments, for a 64-bit RISC-V machine of a
# size-optimised distribution (FULL_OPTIMIZATION "-Os -pipe ${DEBUG_FLAGS}",
# as poky-tiny has) with security_flags.inc. cmake.bbclass passes no build
# type. Debian's riscv64 compiler stands in for the SDK's (no --sysroot).
YOCTO_CC_ARCH = ("-march=rv64imafdc -mabi=lp64d -fstack-protector-strong -Os -D_FORTIFY_SOURCE=2 "
                 "-Wformat -Wformat-security -Werror=format-security")
YOCTO_CFLAGS = "-Os -pipe -g -feliminate-unused-debug-types -fmacro-prefix-map={src}=/usr/src/debug/cell-poller"
YOCTO_LDFLAGS = "-Wl,-O1 -Wl,--hash-style=gnu -Wl,--as-needed -Wl,-z,relro,-z,now"
YOCTO_TOOLCHAIN_FILE = f"""\
set( CMAKE_SYSTEM_NAME Linux )
set( CMAKE_SYSTEM_PROCESSOR riscv64 )
set( CMAKE_C_COMPILER /usr/bin/riscv64-linux-gnu-gcc )
set( CMAKE_CXX_COMPILER /usr/bin/riscv64-linux-gnu-g++ )
set( CMAKE_C_COMPILER_LAUNCHER  )
set( CMAKE_CXX_COMPILER_LAUNCHER  )
set( CMAKE_ASM_COMPILER /usr/bin/riscv64-linux-gnu-gcc )
find_program( CMAKE_AR riscv64-linux-gnu-gcc-ar DOC "Archiver" REQUIRED )
set( CMAKE_C_FLAGS "{YOCTO_CC_ARCH} {YOCTO_CFLAGS}" CACHE STRING "CFLAGS" )
set( CMAKE_CXX_FLAGS "{YOCTO_CC_ARCH} {YOCTO_CFLAGS} -fvisibility-inlines-hidden" CACHE STRING "CXXFLAGS" )
set( CMAKE_ASM_FLAGS "{YOCTO_CC_ARCH} {YOCTO_CFLAGS}" CACHE STRING "ASM FLAGS" )
set( CMAKE_C_FLAGS_RELEASE "-DNDEBUG" CACHE STRING "Additional CFLAGS for release" )
set( CMAKE_CXX_FLAGS_RELEASE "-DNDEBUG" CACHE STRING "Additional CXXFLAGS for release" )
set( CMAKE_ASM_FLAGS_RELEASE "-DNDEBUG" CACHE STRING "Additional ASM FLAGS for release" )
set( CMAKE_C_LINK_FLAGS "{YOCTO_CC_ARCH} {YOCTO_LDFLAGS}" CACHE STRING "LDFLAGS" )
set( CMAKE_CXX_LINK_FLAGS "{YOCTO_CC_ARCH} {YOCTO_CFLAGS} {YOCTO_LDFLAGS}" CACHE STRING "LDFLAGS" )
set( CMAKE_FIND_ROOT_PATH {{work}}/recipe-sysroot {{work}}/recipe-sysroot-native )
set( CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY )
set( CMAKE_FIND_ROOT_PATH_MODE_PROGRAM ONLY )
set( CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY )
set( CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY )
set( CMAKE_PROGRAM_PATH "/" )
set( CMAKE_INSTALL_RPATH  )
set( CMAKE_BUILD_RPATH_USE_ORIGIN ON )
list(APPEND CMAKE_MODULE_PATH "{{work}}/recipe-sysroot/usr/share/cmake/Modules/")
set( CMAKE_LIBRARY_PATH /usr/lib /lib)
list(APPEND CMAKE_C_IMPLICIT_INCLUDE_DIRECTORIES /usr/include)
list(APPEND CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES /usr/include)
"""
YOCTO = dict(
    name="yocto",
    templates={"toolchain.cmake": YOCTO_TOOLCHAIN_FILE},
    configure=[
        "cmake", "-G", "Ninja", "-DCMAKE_MAKE_PROGRAM=ninja", "{src}",
        "-DCMAKE_INSTALL_PREFIX:PATH=/usr", "-DCMAKE_INSTALL_BINDIR:PATH=bin",
        "-DCMAKE_INSTALL_SBINDIR:PATH=sbin", "-DCMAKE_INSTALL_LIBEXECDIR:PATH=libexec",
        "-DCMAKE_INSTALL_SYSCONFDIR:PATH=/etc", "-DCMAKE_INSTALL_SHAREDSTATEDIR:PATH=../com",
        "-DCMAKE_INSTALL_LOCALSTATEDIR:PATH=/var", "-DCMAKE_INSTALL_LIBDIR:PATH=lib",
        "-DCMAKE_INSTALL_INCLUDEDIR:PATH=include", "-DCMAKE_INSTALL_DATAROOTDIR:PATH=share",
        "-DPYTHON_EXECUTABLE:PATH=/usr/bin/python3", "-DPython_EXECUTABLE:PATH=/usr/bin/python3",
        "-DPython3_EXECUTABLE:PATH=/usr/bin/python3", "-DLIB_SUFFIX=",
        "-DCMAKE_INSTALL_SO_NO_EXE=0", "-DCMAKE_TOOLCHAIN_FILE={work}/toolchain.cmake",
        "-DCMAKE_NO_SYSTEM_FROM_IMPORTED=1", "-DCMAKE_EXPORT_NO_PACKAGE_REGISTRY=ON",
        "-DFETCHCONTENT_FULLY_DISCONNECTED=ON",
        # EXTRA_OECMAKE, from the shipped recipe.
        "{recipe}", "-Wno-dev"],
    # bitbake.conf's values the recipe reads (a distribution without
    # usrmerge) and a local.conf that moves the modem to a USB port.
    config=lambda work: {"PV": YOCTO_RECIPE.stem.split("_")[1], "BPN": "cell-poller",
                         "BP": "${BPN}-${PV}", "nonarch_base_libdir": "/lib",
                         "systemd_system_unitdir": "${nonarch_base_libdir}/systemd/system",
                         "sysconfdir": "/etc",
                         "CELL_POLLER_MODEM_DEVICE": "/dev/ttyACM0",
                         "CELL_POLLER_WATCHDOG_SECONDS": "8",
                         # Given before the recipe's own (by an include or
                         # a class), it must stay.
                         "EXTRA_OECMAKE": "-DCELL_POLLER_SUSPEND_SECONDS=30"},
    recipe=lambda work, config: yocto_recipe(config),
    package=yocto_package,
    # The recipe's settings (local.conf's among them; the metrics path at
    # its default, empty), and what was given before it and in the .bbappend.
    settings=lambda config: {**{var: yocto_values(config)[var] for var in SETTINGS.values()},
                             "CELL_POLLER_SUSPEND_SECONDS": "30",
                             "CELL_POLLER_CYCLE_PAUSE_SECONDS": "3"},
    env={"CMAKE_BUILD_PARALLEL_LEVEL": JOBS, "VERBOSE": "1"},
    build=["cmake", "--build", "{build}", "--target", "all", "--"],
    install=["cmake", "--build", "{build}", "--target", "install", "--"],
    install_env={"DESTDIR": "{stage}"},
    expect=dict(O="-Os", fortify="-D_FORTIFY_SOURCE=2"))

# A Debian package of everything installs all of debian/tmp. pkg-config is
# hidden here, so the unit goes to usr/lib/systemd/system; where it answers, as
# on a Debian 12 build machine with systemd-dev, to /lib/systemd/system.
DEBHELPER = dict(debhelper("debhelper"),
                 expect=dict(O="-O2", fortify="-D_FORTIFY_SOURCE=2"))
# The same with clang, which links libstdc++, libm and libgcc_s unless
# --as-needed drops them, and with the maintainer's _FORTIFY_SOURCE=3
# (DEB_CPPFLAGS_MAINT_APPEND in debian/rules), which must not be lowered.
DEBHELPER_CLANG = dict(
    debhelper("debhelper-clang", {"DEB_CPPFLAGS_MAINT_APPEND": "-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3"},
              {"CC": "clang", "CXX": "clang++"}),
    expect=dict(O="-O2", fortify="-D_FORTIFY_SOURCE=3"))

# A plain configure and build, no options at all: unoptimised, nothing of
# ours decides the optimisation or adds _FORTIFY_SOURCE.
PLAIN = dict(
    name="plain",
    configure=["cmake", "-S", "{src}", "-B", "{build}"],
    build=["cmake", "--build", "{build}", "-j" + JOBS],
    install=["cmake", "--install", "{build}"],
    install_env={"DESTDIR": "{stage}"},
    expect=dict(O=None, fortify=None))

# Tests asked for where their dependencies are hidden: the configure must stop
# and say what to install (and so shows that the namespace hides them).
TESTS_ASKED = dict(
    name="tests-asked",
    configure=["cmake", "-S", "{src}", "-B", "{build}", "-DBUILD_TESTING=ON"],
    expect=dict(configure_fails="install libgtest-dev and libgmock-dev"))

ROWS = [OPENWRT, BUILDROOT, YOCTO, DEBHELPER, DEBHELPER_CLANG, PLAIN, TESTS_ASKED]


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


def judge(row, build, stage, extras):
    faults = []
    expect = row["expect"]
    lines = words_of_daemon(build)
    if not any(f.endswith("src/main.cpp") for f, _ in lines):
        faults.append("no compile line of the daemon's main.cpp in compile_commands.json")
    for file, words in lines:
        for what, pattern in (("O", r"-O.*"), ("fortify", r"-[DU]_FORTIFY_SOURCE(=.*)?")):
            got = last(words, pattern)
            if got != expect[what]:
                faults.append(f"{Path(file).name}: last {pattern} is {got}, want {expect[what]}")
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
    faults += compare_tree(stage, {p: mode for p, (mode, _) in table.items()}
                           | row.get("package_files", {}), "staged tree")
    if "ipkg" in extras:
        faults += compare_tree(extras["ipkg"], {p: mode for p, (mode, component) in table.items()
                                                if component == "daemon"}, "package")
    summary = (f"{len(lines)} daemon compile lines end in {expect['O']} and {expect['fortify']}; "
               f"NEEDED {' '.join(needed)}; {len(table) + len(row.get('package_files', {}))} "
               f"files staged as the table says")
    if "settings" in extras:
        summary += "; " + " ".join(f"{k.removeprefix('CELL_POLLER_')}={v}"
                                   for k, v in extras["settings"].items())
    return faults, summary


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


def run_row(row):
    name = row["name"]
    work = WORK / name
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    log = open(WORK / f"{name}.log", "w")
    if row.get("in_source"):
        src = work / "src"
        files = subprocess.run(["git", "-C", str(ROOT), "ls-files", "-co", "--exclude-standard", "-z"],
                               capture_output=True, check=True).stdout.decode().split("\0")
        for f in filter(None, files):
            if (ROOT / f).is_file():
                (src / f).parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(ROOT / f, src / f)
        build = src
    else:
        src, build = ROOT, work / "build"
    stage = work / "stage"
    build.mkdir(parents=True, exist_ok=True)
    subst = dict(src=str(src), build=str(build), stage=str(stage), work=str(work))
    fill = lambda s: s.format(**subst)
    extras, config = {}, None
    if "recipe" in row:
        # The shipped recipe's own options, evaluated for the row's settings.
        config = row["config"](work)
        options = row["recipe"](work, config)
        print(f"# from the recipe: {shlex.join(options)}", file=log, flush=True)
        i = row["configure"].index("{recipe}")
        row = {**row, "configure": row["configure"][:i] + [o.replace("{", "{{").replace("}", "}}")
                                                           for o in options]
               + row["configure"][i + 1:]}
        extras["settings"] = row["settings"](config)
    # Files written as they are, and templates with the row's paths filled in.
    for path, text in [*row.get("files", {}).items(),
                       *((p, fill(t)) for p, t in row.get("templates", {}).items())]:
        (work / path).parent.mkdir(parents=True, exist_ok=True)
        (work / path).write_text(text)
    for path, target in row.get("links", {}).items():
        (work / path).parent.mkdir(parents=True, exist_ok=True)
        (work / path).symlink_to(target)

    def step(what, key, env_key="env"):
        argv = [fill(a) for a in row[key]]
        env = {**os.environ, **{k: fill(v) for k, v in row.get("env", {}).items()},
               **{k: fill(v) for k, v in row.get(env_key, {}).items()}}
        print(f"$ {shlex.join(argv)}", file=log, flush=True)
        result = subprocess.run(argv, cwd=build, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        log.write(result.stdout)
        log.flush()
        return result

    if "install" in row and not any("DESTDIR" in a for a in
                                    row["install"] + list(row.get("install_env", {}))):
        return name, ["the install step has no DESTDIR: it would install into this machine"], ""
    configured = step("configure", "configure")
    if "configure_fails" in row["expect"]:
        want = row["expect"]["configure_fails"]
        if configured.returncode == 0:
            return name, [f"configure succeeded; it should fail saying '{want}'"], ""
        if want not in " ".join(configured.stdout.split()):
            return name, [f"configure failed without saying '{want}'"], ""
        return name, [], f"configure stops: ...{want}..."
    for what, key, env_key in (("configure", None, None), ("build", "build", "env"),
                               ("install", "install", "install_env")):
        result = configured if key is None else step(what, key, env_key)
        if result.returncode != 0:
            return name, [f"{what} failed (exit {result.returncode}), see {log.name}"], ""
    if "package" in row:
        try:
            faults = row["package"](work, config, stage, extras)
        except subprocess.CalledProcessError as e:
            faults = [f"the recipe's install define failed: {e.stderr.strip()}"]
        if faults:
            return name, faults, ""
    return (name, *judge(row, build, stage, extras))


def main():
    wanted = sys.argv[1:] or [r["name"] for r in ROWS]
    rows = [r for r in ROWS if r["name"] in wanted]
    if len(rows) != len(wanted):
        sys.exit(f"unknown row; rows: {' '.join(r['name'] for r in ROWS)}")
    WORK.mkdir(parents=True, exist_ok=True)
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for name, faults, summary in pool.map(run_row, rows):
            if faults:
                failed += 1
                print(f"FAIL {name}:", *faults, sep="\n  ")
                print(f"  log: {WORK / (name + '.log')}")
            else:
                print(f"ok   {name}: {summary}")
    if failed:
        sys.exit(f"{failed} of {len(rows)} ecosystem rows failed")
    print(f"all {len(rows)} ecosystem rows passed")


if __name__ == "__main__":
    main()
