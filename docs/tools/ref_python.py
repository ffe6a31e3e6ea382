"""The Python API reference, rendered from the type stub ``orvane_core.pyi``.

The stub is the documentation a user's editor shows, so the site takes the same
text: signatures exactly as the stub declares them and the stub's docstrings.
The runtime docstrings of the module are not read.
"""

from __future__ import annotations

import ast
import textwrap
from pathlib import Path
from typing import List, Optional


def _doc(node) -> Optional[str]:
    """The node's docstring as reST; Google-style sections (Args:, Returns:, ...) become fields."""
    text = ast.get_docstring(node, clean=True)
    if not text:
        return None
    from sphinx.ext.napoleon import Config
    from sphinx.ext.napoleon.docstring import GoogleDocstring

    config = Config(napoleon_use_param=True, napoleon_use_rtype=False, napoleon_use_ivar=True)
    return str(GoogleDocstring(text, config)).strip() or None


def _indent(text: str, level: int) -> str:
    return textwrap.indent(text, "   " * level)


def _signature(fn: ast.FunctionDef, drop_first: bool) -> str:
    args = fn.args
    if drop_first:
        args = ast.arguments(
            posonlyargs=args.posonlyargs[1:] if args.posonlyargs else [],
            args=args.args[1:] if not args.posonlyargs else args.args,
            vararg=args.vararg,
            kwonlyargs=args.kwonlyargs,
            kw_defaults=args.kw_defaults,
            kwarg=args.kwarg,
            defaults=args.defaults,
        )
    text = ast.unparse(args)
    ret = f" -> {ast.unparse(fn.returns)}" if fn.returns is not None else ""
    return f"({text}){ret}"


def _decorators(fn: ast.FunctionDef) -> List[str]:
    names = []
    for d in fn.decorator_list:
        names.append(ast.unparse(d))
    return names


def _block(lines: List[str], directive: str, doc: Optional[str], level: int, options=()) -> None:
    lines.append(_indent(directive, level))
    for opt in options:
        lines.append(_indent(f"   {opt}", level))
    lines.append("")
    if doc:
        lines.append(_indent(textwrap.indent(doc, "   "), level))
        lines.append("")


def _class(lines: List[str], cls: ast.ClassDef) -> None:
    body = cls.body
    new = next((n for n in body if isinstance(n, ast.FunctionDef) and n.name == "__new__"), None)
    sig = _signature(new, drop_first=True) if new is not None else ""
    if sig.endswith(f" -> {cls.name}"):
        sig = sig[: -len(f" -> {cls.name}")]
    options = [":final:"] if any(ast.unparse(d) == "final" for d in cls.decorator_list) else []
    doc = _doc(cls)
    if new is None:
        extra = "Instances come from the library; calling the class raises ``TypeError``."
        doc = f"{doc}\n\n{extra}" if doc else extra
    elif _doc(new):
        doc = f"{doc}\n\n{_doc(new)}" if doc else _doc(new)
    _block(lines, f".. py:class:: {cls.name}{sig}", doc, 0, options)

    setters = {
        n.name
        for n in body
        if isinstance(n, ast.FunctionDef) and any(ast.unparse(d).endswith(".setter") for d in n.decorator_list)
    }
    for node in body:
        if isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            name = node.target.id
            if name.startswith("__"):
                continue
            ann = ast.unparse(node.annotation)
            if ann.startswith("ClassVar[") and ann.endswith("]"):
                ann = ann[len("ClassVar[") : -1]
            _block(lines, f".. py:attribute:: {name}", None, 1, [f":type: {ann}", ":value: ..."])
        elif isinstance(node, ast.FunctionDef):
            decos = _decorators(node)
            if node.name == "__new__" or any(d.endswith(".setter") for d in decos):
                continue
            if "property" in decos:
                ann = ast.unparse(node.returns) if node.returns is not None else None
                doc = _doc(node)
                mode = "Read and write." if node.name in setters else "Read-only."
                doc = f"{doc}\n\n{mode}" if doc else mode
                options = [f":type: {ann}"] if ann else []
                _block(lines, f".. py:property:: {node.name}", doc, 1, options)
            elif node.name.startswith("__") and node.name not in ("__int__",):
                continue
            else:
                _block(lines, f".. py:method:: {node.name}{_signature(node, drop_first=True)}", _doc(node), 1)


def render(stub: Path) -> str:
    tree = ast.parse(stub.read_text(encoding="utf-8"))
    order: List[str] = []
    aliases: List[tuple] = []
    defs = {}
    for node in tree.body:
        if isinstance(node, ast.Assign) and any(isinstance(t, ast.Name) and t.id == "__all__" for t in node.targets):
            order = [ast.literal_eval(e) for e in node.value.elts]
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            if ast.unparse(node.annotation) == "TypeAlias" and node.value is not None:
                aliases.append((node.target.id, ast.unparse(node.value)))
        elif isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            defs[node.name] = node
    lines: List[str] = [".. py:module:: orvane_core", ""]
    module_doc = _doc(tree)
    if module_doc:
        lines += [module_doc, ""]
    if aliases:
        lines += ["Type aliases used in the signatures below:", ""]
        for name, value in aliases:
            lines.append(f"``{name}``\n   ``{value}``")
        lines.append("")
    classes = [n for n in order if isinstance(defs.get(n), ast.ClassDef)]
    functions = [n for n in order if isinstance(defs.get(n), ast.FunctionDef)]
    missing = [n for n in order if n not in defs]
    if missing:
        raise SystemExit(f"orvane_core.pyi: __all__ names without a definition: {', '.join(missing)}")
    lines += ["Classes", "-------", ""]
    for name in classes:
        _class(lines, defs[name])
    lines += ["Functions", "---------", ""]
    for name in functions:
        fn = defs[name]
        _block(lines, f".. py:function:: {name}{_signature(fn, drop_first=False)}", _doc(fn), 0)
    return "\n".join(lines) + "\n"


def public_names(stub: Path) -> List[str]:
    tree = ast.parse(stub.read_text(encoding="utf-8"))
    for node in tree.body:
        if isinstance(node, ast.Assign) and any(isinstance(t, ast.Name) and t.id == "__all__" for t in node.targets):
            return [ast.literal_eval(e) for e in node.value.elts]
    return []
