#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
"""Configures, builds and stages cell_poller the way each firmware and
distribution build system does, with that system's own CMake invocation, and
judges each result. Run by scripts/ci/25-ecosystems.sh in a mount namespace
where GoogleTest, libxml2 and pkg-config are hidden, as on a build host that
has only a compiler.

For each row: every step succeeds (or, for a row that asks for the tests, the
configure fails and names the missing Debian package); on each of the
daemon's compile lines the last -O word and the last _FORTIFY_SOURCE word are
the caller's; the staged daemon's NEEDED entries are the C library and at
most the program interpreter; the staged tree is exactly the row's list.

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
        "-DCMAKE_GENERATOR=Ninja",
        "-DCELL_POLLER_INSTALL_PROCD_INIT=ON", "-DCELL_POLLER_INSTALL_SYSTEMD_UNIT=OFF",
        "-DCELL_POLLER_BUILD_TOOLS=OFF",
        "{src}"],
    build=["ninja", "-j" + JOBS, "-C", "{build}"],
    # The package's Build/Install: the daemon component only.
    install=["cmake", "--install", "{build}", "--component", "daemon"],
    install_env={"DESTDIR": "{stage}"},
    expect=dict(O="-Os", fortify="-D_FORTIFY_SOURCE=1",
                files=["etc/init.d/cell_poller", "usr/sbin/cell_poller"]))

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
        # CELL_POLLER_CONF_OPTS: BusyBox init, no tools.
        "-DCELL_POLLER_BUILD_TOOLS=OFF", "-DCELL_POLLER_INSTALL_SYSTEMD_UNIT=OFF"],
    build=["make", "-j" + JOBS, "-C", "{build}"],
    install=["make", "DESTDIR={stage}", "install/fast", "-C", "{build}"],
    expect=dict(O="-O2", fortify="-D_FORTIFY_SOURCE=1",
                files=["usr/sbin/cell_poller", "usr/share/doc/cell-poller/examples/read_report.c", "usr/share/doc/cell-poller/examples/read_report.lua", "usr/share/doc/cell-poller/examples/read_report.sh", "usr/share/doc/cell-poller/report-format.md",
                       "usr/share/man/man8/cell_poller.8"]))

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
        # EXTRA_OECMAKE: the unit where systemd.bbclass packages it.
        "-DCELL_POLLER_SYSTEMD_UNIT_DIR=/lib/systemd/system",
        "-Wno-dev"],
    env={"CMAKE_BUILD_PARALLEL_LEVEL": JOBS, "VERBOSE": "1"},
    build=["cmake", "--build", "{build}", "--target", "all", "--"],
    install=["cmake", "--build", "{build}", "--target", "install", "--"],
    install_env={"DESTDIR": "{stage}"},
    expect=dict(O="-Os", fortify="-D_FORTIFY_SOURCE=2",
                files=["lib/systemd/system/cell_poller.service", "usr/bin/cell_decode",
                       "usr/bin/modem_sim", "usr/sbin/cell_poller",
                       "usr/share/doc/cell-poller/examples/read_report.c", "usr/share/doc/cell-poller/examples/read_report.lua", "usr/share/doc/cell-poller/examples/read_report.sh", "usr/share/doc/cell-poller/report-format.md",
                       "usr/share/man/man1/cell_decode.1", "usr/share/man/man1/modem_sim.1",
                       "usr/share/man/man8/cell_poller.8"]))

# What a Debian package of everything installs (cell-poller.install: all of
# debian/tmp). pkg-config is hidden here; where it answers, as on a Debian 12
# build machine with systemd-dev, the unit goes to /lib/systemd/system.
DEBIAN_FILES = ["usr/bin/cell_decode", "usr/bin/modem_sim", "usr/lib/systemd/system/cell_poller.service",
                "usr/sbin/cell_poller", "usr/share/doc/cell-poller/examples/read_report.c", "usr/share/doc/cell-poller/examples/read_report.lua", "usr/share/doc/cell-poller/examples/read_report.sh", "usr/share/doc/cell-poller/report-format.md",
                "usr/share/man/man1/cell_decode.1", "usr/share/man/man1/modem_sim.1",
                "usr/share/man/man8/cell_poller.8"]
DEBHELPER = dict(debhelper("debhelper"),
                 expect=dict(O="-O2", fortify="-D_FORTIFY_SOURCE=2", files=DEBIAN_FILES))
# The same with clang, which links libstdc++, libm and libgcc_s unless
# --as-needed drops them, and with the maintainer's _FORTIFY_SOURCE=3
# (DEB_CPPFLAGS_MAINT_APPEND in debian/rules), which must not be lowered.
DEBHELPER_CLANG = dict(
    debhelper("debhelper-clang", {"DEB_CPPFLAGS_MAINT_APPEND": "-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3"},
              {"CC": "clang", "CXX": "clang++"}),
    expect=dict(O="-O2", fortify="-D_FORTIFY_SOURCE=3", files=DEBIAN_FILES))

# A plain configure and build, no options at all: unoptimised, nothing of
# ours decides the optimisation or adds _FORTIFY_SOURCE.
PLAIN = dict(
    name="plain",
    configure=["cmake", "-S", "{src}", "-B", "{build}"],
    build=["cmake", "--build", "{build}", "-j" + JOBS],
    install=["cmake", "--install", "{build}"],
    install_env={"DESTDIR": "{stage}"},
    expect=dict(O=None, fortify=None,
                files=["usr/local/" + f for f in
                       ["bin/cell_decode", "bin/modem_sim", "lib/systemd/system/cell_poller.service",
                        "sbin/cell_poller", "share/doc/cell-poller/examples/read_report.c", "share/doc/cell-poller/examples/read_report.lua", "share/doc/cell-poller/examples/read_report.sh", "share/doc/cell-poller/report-format.md",
                        "share/man/man1/cell_decode.1", "share/man/man1/modem_sim.1",
                        "share/man/man8/cell_poller.8"]]))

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


def judge(row, build, stage):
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
    staged = sorted(str(p.relative_to(stage)) for p in stage.rglob("*")
                    if p.is_file() or p.is_symlink())
    if staged != sorted(expect["files"]):
        extra = sorted(set(staged) - set(expect["files"]))
        missing = sorted(set(expect["files"]) - set(staged))
        faults.append(f"staged tree differs: extra {extra}, missing {missing}")
    summary = (f"{len(lines)} daemon compile lines end in {expect['O']} and {expect['fortify']}; "
               f"NEEDED {' '.join(needed)}; {len(staged)} files staged")
    return faults, summary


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
    return (name, *judge(row, build, stage))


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
