"""The typed stub (mpaframe/__init__.pyi) says what the package has: the same
public names, and for each event and record type the same fields."""

import ast
import os
import types

import mpaframe

STUB = os.path.join(os.path.dirname(mpaframe.__file__), "__init__.pyi")
STUB_ONLY = {"Source", "Event"}  # type aliases of the stub


def stub_tree():
    with open(STUB, encoding="utf-8") as f:
        return ast.parse(f.read())


def top_level_names(tree):
    names = set()
    for node in tree.body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            names.add(node.target.id)
        elif isinstance(node, ast.Assign):
            names.update(t.id for t in node.targets)
    return {n for n in names if not n.startswith("_")}


def stub_fields(tree):
    """Each class's annotated fields, those of its stub bases included."""
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}

    def fields(name):
        node = classes[name]
        found = []
        for base in node.bases:
            if isinstance(base, ast.Name) and base.id in classes:
                found += fields(base.id)
        return found + [s.target.id for s in node.body if isinstance(s, ast.AnnAssign)]

    return {name: fields(name) for name in classes}


def test_the_stub_names_what_the_package_has():
    public = {n for n in dir(mpaframe) if not n.startswith("_")
              and not isinstance(getattr(mpaframe, n), types.ModuleType)}
    assert top_level_names(stub_tree()) - STUB_ONLY == public
    assert set(mpaframe.__all__) == public


def test_the_stub_gives_every_field_of_the_records():
    fields = stub_fields(stub_tree())
    for name in ("Id3v2", "VbrTag", "Segment", "Frame", "Junk", "Truncated", "TrailingTag",
                 "SegmentEnd", "SeekPoint", "Seek", "End", "Totals", "IndexInfo"):
        kind = getattr(mpaframe, name)
        members = [k for k, v in vars(kind).items() if type(v).__name__ == "member_descriptor"]
        assert sorted(fields[name]) == sorted(members), name
    for name in ("Problem", "SegmentInfo", "LameInfo", "VbrTagInfo", "TruncatedFrameInfo",
                 "CrcInfo", "JunkInfo", "TrailingInfo", "FrameRecord"):
        assert tuple(fields[name]) == getattr(mpaframe, name)._fields, name
    assert set(fields["Info"]) <= set(mpaframe._INFO_FIELDS)
