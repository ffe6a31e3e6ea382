"""The type stubs: shipped where type checkers look for them, and documented.

The runtime module carries no docstrings of its own beyond the class texts, so
editors show the stub's docstrings; every public name needs one.
"""

import ast
import os
import pathlib
import sysconfig

import pytest

import orvane_core
import orvane_quality

STUB_DIR = pathlib.Path(__file__).resolve().parents[2] / "src" / "python"
MODULES = [orvane_core, orvane_quality]


def _source_stub(module):
    return STUB_DIR / f"{module.__name__}.pyi"


def _installed_stub(module):
    """The stub-only package beside the installed extension (PEP 561), or None."""
    module_dir = pathlib.Path(module.__file__).resolve().parent
    candidate = module_dir / f"{module.__name__}-stubs" / "__init__.pyi"
    return candidate if candidate.is_file() else None


def _docstring_after(body, index):
    """The string literal right after statement `index` (an attribute docstring), or None."""
    if index + 1 < len(body):
        nxt = body[index + 1]
        if isinstance(nxt, ast.Expr) and isinstance(nxt.value, ast.Constant) and isinstance(nxt.value.value, str):
            return nxt.value.value
    return None


def _is_setter(node):
    return any(isinstance(d, ast.Attribute) and d.attr in ("setter", "deleter") for d in node.decorator_list)


def undocumented(tree):
    """Public names of a stub module without a (non-blank) docstring, as dotted paths."""
    missing = []

    def check(path, text):
        if not (text and text.strip()):
            missing.append(path)

    check("<module>", ast.get_docstring(tree))
    for node in tree.body:
        if isinstance(node, ast.FunctionDef) and not node.name.startswith("_"):
            check(node.name, ast.get_docstring(node))
        elif isinstance(node, ast.ClassDef) and not node.name.startswith("_"):
            check(node.name, ast.get_docstring(node))
            for i, item in enumerate(node.body):
                if isinstance(item, ast.FunctionDef):
                    # Dunders (constructor, comparisons) are covered by the class docstring;
                    # a property setter shares the getter's docstring.
                    if item.name.startswith("_") or _is_setter(item):
                        continue
                    check(f"{node.name}.{item.name}", ast.get_docstring(item))
                elif isinstance(item, ast.AnnAssign) and isinstance(item.target, ast.Name):
                    if not item.target.id.startswith("_"):
                        check(f"{node.name}.{item.target.id}", _docstring_after(node.body, i))
    return missing


@pytest.mark.parametrize("module", MODULES, ids=lambda m: m.__name__)
def test_every_public_name_of_the_stub_has_a_docstring(module):
    tree = ast.parse(_source_stub(module).read_text(encoding="utf-8"))
    assert undocumented(tree) == []


def test_the_check_finds_undocumented_names():
    tree = ast.parse(
        "class A:\n"
        "    '''doc'''\n"
        "    X: int\n"
        "    @property\n"
        "    def p(self) -> int: ...\n"
        "    @p.setter\n"
        "    def p(self, v: int) -> None: ...\n"
        "def f() -> None: ...\n"
    )
    assert undocumented(tree) == ["<module>", "A.X", "A.p", "f"]


@pytest.mark.parametrize("module", MODULES, ids=lambda m: m.__name__)
def test_the_stub_documents_every_runtime_name(module):
    tree = ast.parse(_source_stub(module).read_text(encoding="utf-8"))
    defined = {n.name for n in tree.body if isinstance(n, (ast.ClassDef, ast.FunctionDef))}
    assert set(module.__all__) <= defined


@pytest.mark.parametrize("module", MODULES, ids=lambda m: m.__name__)
def test_installed_package_ships_the_stub_package(module):
    installed = _installed_stub(module)
    if installed is None and not os.path.commonpath(
        [module.__file__, sysconfig.get_paths()["platlib"]]
    ) == sysconfig.get_paths()["platlib"]:
        pytest.skip(f"{module.__name__} is imported from a build directory, not an installed wheel")
    assert installed is not None, f"{module.__name__}-stubs/__init__.pyi is missing beside the installed module"
    assert installed.read_text(encoding="utf-8") == _source_stub(module).read_text(encoding="utf-8")


# Modes as a caller writes them, and whether the stub's type accepts them.
MODE_CASES = [
    ('"Incremental"', True),
    ('"Global"', True),
    ('("Windowed", 5.0)', True),
    ('("Windowed", 5)', True),
    ('"Incremental "', False),
    ('"global"', False),
    ('"Windowed"', False),
    ('("windowed", 5.0)', False),
]


@pytest.fixture(scope="module")
def mode_errors(tmp_path_factory):
    """mypy --strict over one call per case against the source stub: the error lines, by case line."""
    api = pytest.importorskip("mypy.api")
    work = tmp_path_factory.mktemp("mode_cases")
    (work / "orvane_core.pyi").write_text(_source_stub(orvane_core).read_text(encoding="utf-8"), encoding="utf-8")
    lines = ["import orvane_core as oc", "def run(session: oc.Session, batch: oc.SessionInput) -> None:"]
    lines += [f"    session.process(batch, {mode})" for mode, _ in MODE_CASES]
    (work / "uses_mode.py").write_text("\n".join(lines) + "\n", encoding="utf-8")
    out, _, _ = api.run(["--strict", "--no-incremental", "--cache-dir", str(work / "cache"),
                         "--python-version", "3.11", str(work / "uses_mode.py")])
    errors = {}
    for line in out.splitlines():
        if ": error:" in line:
            location = line.split(": error:")[0]
            assert location.startswith(str(work / "uses_mode.py")), out  # the stub itself checks cleanly
            errors.setdefault(int(location.split(":")[1]), []).append(line)
    return errors


@pytest.mark.parametrize(("index", "mode", "accepted"), [(i, m, a) for i, (m, a) in enumerate(MODE_CASES)])
def test_the_stub_types_mode_as_the_exact_names(mode_errors, index, mode, accepted):
    reported = mode_errors.get(index + 3, [])
    assert (not reported) == accepted, f"{mode}: {reported or 'accepted'}"
