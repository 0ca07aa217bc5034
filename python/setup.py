"""Builds the native part, _spectrum512, with the library compiled into it
(the sources of the static library, from the project this folder is in), so
that the package needs nothing beside it.  The version is the project's."""
import os
import re

from setuptools import Extension, setup

HERE = os.path.dirname(os.path.abspath(__file__))
PROJECT = os.path.dirname(HERE)


def project_version():
    with open(os.path.join(PROJECT, "CMakeLists.txt")) as cmake:
        return re.search(r"project\(spuconv VERSION (\S+)", cmake.read()).group(1)


def library_sources():
    with open(os.path.join(PROJECT, "CMakeLists.txt")) as cmake:
        listed = re.search(r"set\(spectrum512_sources([^)]*)\)", cmake.read()).group(1)
    # (setuptools takes paths relative to this folder only.)
    return [os.path.join("..", source) for source in listed.split()]


version = project_version()
native = Extension(
    "spectrum512._spectrum512",
    sources=[os.path.join("spectrum512", "_spectrum512.cpp")] + library_sources(),
    include_dirs=[os.path.join("..", folder)
                  for folder in ("library/include", "library/src", "common")],
    define_macros=[("SPECTRUM512_VERSION", f'"{version}"')],
    extra_compile_args=["-std=c++20", "-O2", "-fno-exceptions", "-fno-rtti",
                        "-fvisibility=hidden"],
    language="c++",
)
setup(version=version, ext_modules=[native])
