# SPDX-License-Identifier: MIT
"""Builds velkmsg._core: the binding and the library's own sources, compiled
together into one extension module (see README.md, "Why the sources are
compiled in"). The library's source list is read from the repository's
CMakeLists.txt, so the two builds never differ in what they compile."""
import os
import platform
import re
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def library_sources():
    cmake = os.path.join(ROOT, "CMakeLists.txt")
    try:
        with open(cmake, encoding="utf-8") as f:
            text = f.read()
    except OSError:
        sys.exit(f"velkmsg: {cmake} not found: build from a clone of the velkmsg repository "
                 "(python/ needs the library's sources beside it)")
    # The library (message/, codec/) and the stand-in support library (support/),
    # without the test build's fault injection.
    names = sorted(set(re.findall(r"\b(?:message|codec|support)/\w+\.cpp\b", text)) - {"support/fault.cpp"})
    if not any(n.startswith("codec/") for n in names) or not any(n.startswith("support/") for n in names):
        sys.exit(f"velkmsg: no library sources found in {cmake}")
    # Absolute paths: the objects then go under build/temp*, not beside the sources.
    return [os.path.join(ROOT, n) for n in names]


class BuildExt(build_ext):
    def build_extensions(self):
        # Python's own flags are for C; this module is C++ only.
        for flag in ("-Wstrict-prototypes",):
            while flag in self.compiler.compiler_so:
                self.compiler.compiler_so.remove(flag)
        # Added here rather than in setup(): setuptools' file lists take only
        # paths inside python/, and these are the library's, beside it.
        for ext in self.extensions:
            ext.sources += library_sources()
        super().build_extensions()


compile_args = ["-std=c++20", "-O3", "-fvisibility=hidden", "-fvisibility-inlines-hidden"]
if os.environ.get("VELKMSG_WERROR"):  # scripts/python-test.sh: warnings are errors here too
    compile_args += ["-Wall", "-Wextra", "-Wconversion", "-Werror",
                     "-Wno-missing-field-initializers"]  # the C API's tables, as its documentation writes them

core = Extension(
    "velkmsg._core",
    sources=["src/velkmsg/_core.cpp"],
    include_dirs=[os.path.join(ROOT, d) for d in ("include", "support", "message", "codec")],
    # VELK_SIMD: the vector loops, as the CMake build has them by default; each
    # file guards itself by CPU, so the same list builds everywhere.
    define_macros=[("VELK_SIMD", None)],
    extra_compile_args=compile_args,
    libraries=["stdc++"],  # the link goes through the C compiler driver
    language="c++",
)

setup(ext_modules=[core], cmdclass={"build_ext": BuildExt})
