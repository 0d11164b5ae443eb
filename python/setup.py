"""Builds mpaframe's extension from the project's own sources.

The extension links three kinds of object, each compiled as the project's
CMake build compiles it: the core and the stream reader (C++ without its
runtime: the library options of the top CMakeLists.txt), the tool's
analysis and JSON writer (tools/, the tool's options), and the module
(python/src). The lists of sources and the library options are read from
the CMake files, so that they have one home.

Environment: MPAFRAME_WERROR=1 makes warnings errors; MPAFRAME_SANITIZE=
address,undefined builds everything with those sanitizers (see
python/tests/asan.sh); MPAFRAME_BUILD_JOBS sets how many sources compile
at once (default: the processors, at most 8).
"""

import os
import re
import shlex
from concurrent.futures import ThreadPoolExecutor

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def cmake_text(relative):
    with open(os.path.join(ROOT, relative), encoding="utf-8") as f:
        # Comments out: a "#" to the end of the line.
        return re.sub(r"#[^\n]*", "", f.read())


def cmake_call(relative, command, first):
    """The words of COMMAND(FIRST ...) in a CMake file, after FIRST."""
    text = cmake_text(relative)
    match = re.search(r"\b%s\(\s*%s\s+([^)]*)\)" % (command, re.escape(first)), text)
    if match is None:
        raise RuntimeError("%s: no %s(%s ...)" % (relative, command, first))
    return match.group(1).split()


def project_version():
    words = cmake_call("CMakeLists.txt", "project", "mpaframe")
    return words[words.index("VERSION") + 1]


def library_sources():
    core = cmake_call("CMakeLists.txt", "set", "MPAFRAME_SOURCES")
    reader = cmake_call("reader/CMakeLists.txt", "set", "MPAFRAME_STREAM_SOURCES")
    reader = [w.replace("${CMAKE_CURRENT_SOURCE_DIR}", "reader") for w in reader]
    return core + reader


def library_options():
    return cmake_call("CMakeLists.txt", "set", "MPAFRAME_LIB_OPTIONS")


def tool_sources():
    """The tool's sources but its main(): the analysis, the JSON writer and
    what they call."""
    words = cmake_call("tools/CMakeLists.txt", "add_executable", "mpaframe_tool")
    return ["tools/" + w for w in words if w.endswith(".cpp") and w != "mpaframe.cpp"]


def shared_include_dir():
    """The folder of the core's header-only policies the reader includes."""
    words = cmake_call("CMakeLists.txt", "set", "MPAFRAME_SHARED_INCLUDE_DIR")
    return words[0].replace("${PROJECT_SOURCE_DIR}/", "")


VERSION = project_version()
MODULE_SOURCES = ["src/module.cpp", "src/events.cpp", "src/sources.cpp"]
INCLUDES = [os.path.join(ROOT, d) for d in ("include", "reader/include", "tools")]
LIBRARY_INCLUDES = INCLUDES + [os.path.join(ROOT, shared_include_dir())]


def flag_list(name):
    return shlex.split(os.environ.get(name, ""))


def common_options():
    options = ["-std=c++17", "-Wall", "-Wextra", "-fvisibility=hidden",
               "-fvisibility-inlines-hidden"]
    if os.environ.get("MPAFRAME_WERROR") == "1":
        options.append("-Werror")
    sanitize = os.environ.get("MPAFRAME_SANITIZE", "")
    if sanitize:
        options += ["-fsanitize=" + sanitize, "-fno-omit-frame-pointer",
                    "-fno-sanitize-recover=all"]
    return options


def sanitizer_link_options():
    sanitize = os.environ.get("MPAFRAME_SANITIZE", "")
    return ["-fsanitize=" + sanitize] if sanitize else []


class BuildExtension(build_ext):
    """Compiles the library and tool sources with their own options, the
    module's with the extension's, and links them into one module."""

    def build_extension(self, ext):
        jobs = int(os.environ.get("MPAFRAME_BUILD_JOBS", min(8, os.cpu_count() or 1)))
        groups = [
            # The libraries: no exceptions, RTTI or static constructors.
            (library_sources(), LIBRARY_INCLUDES, library_options() + ["-D_FORTIFY_SOURCE=2"],
             []),
            # The tool's sources, as tools/CMakeLists.txt builds them.
            (tool_sources(), INCLUDES, ["-D_FILE_OFFSET_BITS=64"],
             [("MPAFRAME_VERSION", '"%s"' % VERSION)]),
        ]
        work = []
        for sources, includes, options, macros in groups:
            for source in sources:
                work.append((os.path.join(ROOT, source), includes, options, macros))
        objects = [None] * len(work)

        def compile_one(item):
            at, (source, includes, options, macros) = item
            out = os.path.join(self.build_temp, "mpaframe-sources")
            objects[at] = self.compiler.compile(
                [source], output_dir=out, macros=macros, include_dirs=includes,
                extra_postargs=common_options() + options)[0]

        with ThreadPoolExecutor(max_workers=jobs) as pool:
            list(pool.map(compile_one, enumerate(work)))
        ext.extra_objects = objects
        # The objects are made anew each time, so the module is too: a
        # changed header of any floor can never leave a stale module.
        ext.depends = objects
        ext.extra_compile_args = common_options() + ["-D_FILE_OFFSET_BITS=64"]
        ext.extra_link_args = sanitizer_link_options() + ["-Wl,-z,relro", "-Wl,-z,now",
                                                          "-Wl,-z,noexecstack"]
        super().build_extension(ext)


setup(
    version=VERSION,
    ext_modules=[
        Extension(
            "mpaframe._mpaframe",
            sources=MODULE_SOURCES,
            include_dirs=INCLUDES,
            define_macros=[("MPAFRAME_VERSION", '"%s"' % VERSION)],
            language="c++",
        )
    ],
    cmdclass={"build_ext": BuildExtension},
)
