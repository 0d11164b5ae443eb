"""docs/python.md: every >>> example on the page runs and gives the output
shown (doctest), from the top of the source tree."""

import doctest
import os

import pytest

from conftest import REPO

PAGE = os.path.join(REPO, "docs", "python.md")


def test_the_pages_examples(monkeypatch):
    pytest.importorskip("numpy", reason="the page's frames() examples show a numpy array")
    pytest.importorskip("distributed", reason="the page's Dask example needs python3-distributed")
    monkeypatch.chdir(REPO)
    os.makedirs("build", exist_ok=True)
    failed, tried = doctest.testfile(PAGE, module_relative=False, report=True,
                                     optionflags=doctest.ELLIPSIS)
    assert tried > 30 and failed == 0


def test_the_examples_not_run_say_so():
    # Every python block on the page is either doctest examples or marked
    # as not run here.
    with open(PAGE, encoding="utf-8") as f:
        blocks = f.read().split("```python\n")[1:]
    for block in blocks:
        body = block.split("```")[0]
        assert body.startswith(">>>") or body.startswith("# not run here"), body[:60]
