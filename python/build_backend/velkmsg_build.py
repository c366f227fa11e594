# SPDX-License-Identifier: MIT
"""The package's own build backend (PEP 517): compiles the binding and the
library's sources with the C++ compiler into velkmsg/_core and writes the
wheel, or writes an sdist that carries those sources. It needs nothing but the
interpreter's headers and a C++20 compiler: no setuptools, no wheel package,
nothing fetched (see README.md, "Building").

The library's source list is cmake/sources.txt, which CMakeLists.txt reads
too, and the version is the one include/velkmsg.h defines, so the Python
build never differs from the CMake one in what it compiles or what it calls
itself. In a clone the library is the repository around python/; in an sdist
it is the folder library/ beside pyproject.toml.

Environment: CXX names the compiler (default: the one Python was built with,
else c++); VELKMSG_WERROR=1 turns on the warnings and makes them errors;
VELKMSG_JOBS sets the number of compilers run at once (default: the CPUs).
"""
import base64
import concurrent.futures
import hashlib
import io
import os
import re
import shlex
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import zipfile

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))  # python/, or the unpacked sdist
LIBRARY = "library"  # where an sdist keeps the library's files
ROOT = os.path.join(HERE, LIBRARY) if os.path.isdir(os.path.join(HERE, LIBRARY)) else os.path.dirname(HERE)
SOURCE_LIST = os.path.join("cmake", "sources.txt")
NAME = "velkmsg"
SUMMARY = "Build, encode and decode velkmsg messages: a binding of the velkmsg C library"
# What an sdist takes from the library: its headers, sources and source list, and the licence.
LIBRARY_FOLDERS = ("include", "message", "codec", "support")
LIBRARY_FILES = (SOURCE_LIST, "LICENSE")
# What it takes from python/.
PACKAGE_FILES = ("pyproject.toml", "README.md", os.path.join("build_backend", "velkmsg_build.py"))


def _fail(text):
    sys.stderr.write(f"velkmsg build: {text}\n")
    raise SystemExit(1)


def _read(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError:
        _fail(f"{path} not found: build from a clone of the velkmsg repository or from an sdist "
              "(python/ needs the library's sources beside it)")


def version():
    header = _read(os.path.join(ROOT, "include", "velkmsg.h"))
    parts = [re.search(rf"#define VELKMSG_VERSION_{p} (\d+)", header) for p in ("MAJOR", "MINOR", "PATCH")]
    if not all(parts):
        _fail("no version macros in include/velkmsg.h")
    return ".".join(m.group(1) for m in parts)


def library_sources():
    """The support, library and vector-loop sources that cmake/sources.txt lists,
    as paths."""
    names = []
    for number, line in enumerate(_read(os.path.join(ROOT, SOURCE_LIST)).splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        parts = line.split()
        if len(parts) != 2 or parts[0] not in ("support", "library", "simd"):
            _fail(f"{SOURCE_LIST}:{number}: expected '<support|library|simd> <path>', not {line!r}")
        names.append(parts[1])
    if not names:
        _fail(f"no sources in {SOURCE_LIST}")
    return [os.path.join(ROOT, n) for n in names]


def _compiler():
    cxx = os.environ.get("CXX") or sysconfig.get_config_var("CXX") or "c++"
    command = shlex.split(cxx)
    if not shutil.which(command[0]):
        command = ["c++"]
    return command


def _flags():
    include = {sysconfig.get_path("include"), sysconfig.get_path("platinclude")}
    flags = ["-std=c++20", "-O3", "-DNDEBUG", "-fPIC", "-fvisibility=hidden", "-fvisibility-inlines-hidden",
             # The vector loops, as the CMake build has them by default; each file
             # guards itself by CPU, so the same list builds everywhere.
             "-DVELK_SIMD"]
    if os.environ.get("VELKMSG_WERROR") == "1":
        flags += ["-Wall", "-Wextra", "-Wpedantic", "-Wconversion", "-Werror",
                  "-Wno-missing-field-initializers"]  # the C API's tables, written as its documentation does
    flags += [f"-I{os.path.join(ROOT, d)}" for d in ("include", "support", "message", "codec")]
    flags += [f"-I{d}" for d in sorted(include) if d]
    return flags


def _run(command):
    print(" ".join(shlex.quote(c) for c in command), flush=True)
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False)
    return done.returncode, done.stdout


def build_core(out_dir):
    """Compiles velkmsg/_core into `out_dir`; returns the module's file name."""
    cxx = _compiler()
    flags = _flags()
    sources = [os.path.join(HERE, "src", NAME, "_core.cpp")] + library_sources()
    objects = [os.path.join(out_dir, f"{i}-{os.path.basename(s)}.o") for i, s in enumerate(sources)]
    jobs = int(os.environ.get("VELKMSG_JOBS") or os.cpu_count() or 1)
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        results = list(pool.map(lambda so: _run(cxx + flags + ["-c", so[0], "-o", so[1]]), zip(sources, objects)))
    for code, output in results:
        sys.stdout.write(output)
        if code != 0:
            _fail("compiling failed")
    module = "_core" + (sysconfig.get_config_var("EXT_SUFFIX") or ".so")
    code, output = _run(cxx + ["-shared", "-o", os.path.join(out_dir, module)] + objects)
    sys.stdout.write(output)
    if code != 0:
        _fail("linking failed")
    return module


def _tag():
    impl = sys.implementation.name
    if impl != "cpython":
        _fail(f"the extension uses CPython's C API; {impl} is not supported")
    python = f"cp{sys.version_info[0]}{sys.version_info[1]}"
    abi = python + getattr(sys, "abiflags", "")
    platform = re.sub(r"[-.]", "_", sysconfig.get_platform())
    return f"{python}-{abi}-{platform}"


def _metadata():
    readme = _read(os.path.join(HERE, "README.md"))
    return (f"Metadata-Version: 2.1\nName: {NAME}\nVersion: {version()}\nSummary: {SUMMARY}\n"
            "License: MIT\nRequires-Python: >=3.11\nClassifier: Programming Language :: C++\n"
            "Classifier: Typing :: Typed\nDescription-Content-Type: text/markdown\n\n" + readme)


def _dist_info():
    return f"{NAME}-{version()}.dist-info"


def _sdist_files():
    """(name in the sdist, path) for every file an sdist carries."""
    files = []
    package = os.path.join(HERE, "src", NAME)
    for name in sorted(os.listdir(package)):
        if name.endswith((".py", ".pyi", ".cpp")) or name == "py.typed":
            files.append((f"src/{NAME}/{name}", os.path.join(package, name)))
    files += [(name.replace(os.sep, "/"), os.path.join(HERE, name)) for name in PACKAGE_FILES]
    for folder in LIBRARY_FOLDERS:
        for name in sorted(os.listdir(os.path.join(ROOT, folder))):
            if name.endswith((".h", ".hpp", ".cpp")):
                files.append((f"{LIBRARY}/{folder}/{name}", os.path.join(ROOT, folder, name)))
    files += [(f"{LIBRARY}/{name.replace(os.sep, '/')}", os.path.join(ROOT, name)) for name in LIBRARY_FILES]
    return files


# ---- PEP 517 hooks ----------------------------------------------------------------


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_sdist(sdist_directory, config_settings=None):
    """velkmsg-<version>.tar.gz: python/'s files, and under library/ the library's
    headers, sources and source list, so that it builds with no clone around it."""
    base = f"{NAME}-{version()}"
    path = os.path.join(sdist_directory, f"{base}.tar.gz")

    def add(archive, arcname, data):
        info = tarfile.TarInfo(f"{base}/{arcname}")
        info.size = len(data)
        info.mode = 0o644
        info.mtime = 0  # the same sources make the same archive
        archive.addfile(info, io.BytesIO(data))

    with tarfile.open(path, "w:gz", format=tarfile.PAX_FORMAT) as archive:
        for arcname, source in _sdist_files():
            with open(source, "rb") as f:
                add(archive, arcname, f.read())
        add(archive, "PKG-INFO", _metadata().encode())
    return os.path.basename(path)



def get_requires_for_build_wheel(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    info = os.path.join(metadata_directory, _dist_info())
    os.makedirs(info, exist_ok=True)
    with open(os.path.join(info, "METADATA"), "w", encoding="utf-8") as f:
        f.write(_metadata())
    return _dist_info()


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    tag = _tag()
    wheel_name = f"{NAME}-{version()}-{tag}.whl"
    info = _dist_info()
    with tempfile.TemporaryDirectory(prefix="velkmsg-build-") as work:
        module = build_core(work)
        files = [(f"{NAME}/{module}", os.path.join(work, module))]
        package = os.path.join(HERE, "src", NAME)
        for name in sorted(os.listdir(package)):
            if name.endswith((".py", ".pyi")) or name == "py.typed":
                files.append((f"{NAME}/{name}", os.path.join(package, name)))
        generated = {
            f"{info}/METADATA": _metadata().encode(),
            f"{info}/WHEEL": (f"Wheel-Version: 1.0\nGenerator: velkmsg_build\nRoot-Is-Purelib: false\n"
                              f"Tag: {tag}\n").encode(),
            f"{info}/top_level.txt": f"{NAME}\n".encode(),
        }
        record = []
        path = os.path.join(wheel_directory, wheel_name)
        with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED) as wheel:
            def add(arcname, data):
                wheel.writestr(zipfile.ZipInfo(arcname, date_time=(1980, 1, 1, 0, 0, 0)), data)
                digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
                record.append(f"{arcname},sha256={digest},{len(data)}")
            for arcname, source in files:
                with open(source, "rb") as f:
                    add(arcname, f.read())
            for arcname, data in generated.items():
                add(arcname, data)
            record.append(f"{info}/RECORD,,")
            wheel.writestr(zipfile.ZipInfo(f"{info}/RECORD", date_time=(1980, 1, 1, 0, 0, 0)),
                           "\n".join(record) + "\n")
    return wheel_name
