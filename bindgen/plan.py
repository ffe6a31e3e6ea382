"""How every operation crosses the C ABI, worked out once for all back ends.

A back end takes one `CallPlan` per operation and only spells it in its
language: which arguments travel in library buffers (and in which argument
slot), which pass as machine values, bytes or handles, how the result comes
back, and the documentation text. Anything the C ABI cannot carry is refused
here, with a `RenderError`, the same way for every back end.
"""

from __future__ import annotations

from dataclasses import dataclass

from .model import Field, Operation, OperationKind, Passing, Type


class RenderError(Exception):
    """A model a back end cannot render; str() is one line naming the item."""

    def __init__(self, where: str, reason: str):
        super().__init__(f"{where}: {reason}")
        self.where, self.reason = where, reason


@dataclass(frozen=True)
class ArgPlan:
    """One argument: how it crosses, and its slot among the buffer-carried ones."""

    field: Field
    passing: Passing
    slot: int | None  # index among the buffer-carried arguments, None for the others

    @property
    def name(self) -> str:
        return self.field.name

    @property
    def type(self) -> Type:
        return self.field.type


@dataclass(frozen=True)
class CallPlan:
    op: Operation
    receiver: bool  # a method: the object's handle goes first, cloned for the call
    arguments: tuple[ArgPlan, ...]  # in declaration order
    result: Passing

    @property
    def buffers(self) -> tuple[ArgPlan, ...]:
        """The buffer-carried arguments, in slot order."""
        return tuple(a for a in self.arguments if a.slot is not None)

    @property
    def where(self) -> str:
        return f"operation {self.op.symbol}"


_ARGUMENT = {Passing.DIRECT, Passing.BOOL, Passing.RAW_STRING, Passing.BUFFER}


def plan(op: Operation) -> CallPlan:
    args = []
    slot = 0
    for a in op.arguments:
        p = a.type.passing
        if p not in _ARGUMENT:
            raise RenderError(f"operation {op.symbol}", f"argument {a.name}: a {a.type.kind.value} cannot be passed")
        if p in (Passing.BUFFER, Passing.RAW_STRING):
            args.append(ArgPlan(a, p, slot))
            slot += 1
        else:
            args.append(ArgPlan(a, p, None))
    return CallPlan(op, op.kind is OperationKind.METHOD, tuple(args), op.result.passing)


def doc_comment(text: str, indent: str = "", extra: list[str] | None = None, close: str = "*\\/") -> str:
    """A /** */ block of `text` (and `extra` lines after a blank one); "" when both are empty.
    `close` replaces a "*/" inside the text."""
    lines = text.replace("*/", close).split("\n") if text else []
    if extra:
        lines = lines + ([""] if lines else []) + extra
    if not lines:
        return ""
    if len(lines) == 1:
        return f"{indent}/** {lines[0]} */\n"
    body = "".join(f"{indent} *{' ' + line if line else ''}\n" for line in lines)
    return f"{indent}/**\n{body}{indent} */\n"
