"""The model itself as JSON: for inspecting what the library describes."""

from __future__ import annotations

import dataclasses
import enum
import json

from ..model import Interface

DESCRIPTION = "the language-neutral model, one <namespace>.json per namespace"
OPTIONS: dict[str, str] = {}


def _plain(value):
    if dataclasses.is_dataclass(value):
        out = {f.name: _plain(getattr(value, f.name)) for f in dataclasses.fields(value)}
        if hasattr(value, "passing"):
            out["passing"] = value.passing.value
        return out
    if isinstance(value, enum.Enum):
        return value.value
    if isinstance(value, dict):
        return {k: _plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [_plain(v) for v in value]
    return value


def render(interface: Interface, options: dict[str, str]) -> dict[str, str]:
    return {f"{interface.namespace}.json": json.dumps(_plain(interface), indent=2) + "\n"}
