"""The TypeScript back end: what it renders from the model of the built library."""

import re

from bindgen.backends import typescript
from bindgen.reader import build_interface

from test_reader import NS, probe_record


def render(lib) -> str:
    (text,) = typescript.render(build_interface(lib), {}).values()
    return text


def test_every_item_of_the_model_is_rendered(real_library):
    api = build_interface(real_library)
    text = render(real_library)
    for rec in api.records.values():
        assert f"export interface {rec.name} {{" in text
        assert f"function write{rec.name}(" in text and f"function read{rec.name}(" in text
    for en in api.enums.values():
        union = re.search(rf"export type {en.name} =\n(.*?);\n", text, re.S).group(1)
        assert re.findall(r'tag: "(\w+)"', union) == [v.name for v in en.variants]
    for op in api.operations():
        assert f'r.fn("{op.symbol}")' in text
        assert f'"{op.checksum_symbol}",\n      {op.checksum}\n' in text
    for obj in api.objects.values():
        assert f"export class {obj.name} extends ObjectHandle {{" in text
    assert f'"version": {api.contract_version},' in text


def test_a_record_added_to_the_declarations_needs_no_change(altered):
    altered.set(NS + "RECORD_PROBE", probe_record())
    text = render(altered)
    decl = re.search(r"export interface Probe \{\n(.*?)\n\}", text, re.S).group(1)
    assert decl.split("\n") == ["  /** How loud. */", "  level: number;", "  tags?: string[] | null;"]
    assert 'w.u32(v.level, what, ".level");' in text
    assert "level: r.u32()," in text
