"""The defined dynamic symbols of an ELF shared library, with their sizes.

ctypes finds a symbol's address but not its size, and the interface
descriptions carry no length of their own, so the generator reads the dynamic
symbol table (.dynsym) to list the exported names and the byte size of each
data symbol. Both ELF classes and byte orders are read; other object formats
are refused with one line.
"""

from __future__ import annotations

import struct
from dataclasses import dataclass

SHT_DYNSYM = 11
STT_OBJECT = 1
STT_FUNC = 2


class ElfError(Exception):
    """The file is not an ELF shared library this reader understands."""


@dataclass(frozen=True)
class Symbol:
    name: str
    size: int
    is_data: bool


def dynamic_symbols(path: str) -> dict[str, Symbol]:
    """Every defined function or data symbol of the dynamic symbol table, by name."""
    with open(path, "rb") as f:
        image = f.read()
    if image[:4] != b"\x7fELF":
        raise ElfError(f"{path}: not an ELF file")
    cls, data = image[4], image[5]
    if cls not in (1, 2) or data not in (1, 2):
        raise ElfError(f"{path}: unknown ELF class {cls} or byte order {data}")
    end = "<" if data == 1 else ">"
    wide = cls == 2
    try:
        if wide:
            shoff, = struct.unpack_from(end + "Q", image, 0x28)
            shentsize, shnum = struct.unpack_from(end + "HH", image, 0x3A)
        else:
            shoff, = struct.unpack_from(end + "I", image, 0x20)
            shentsize, shnum = struct.unpack_from(end + "HH", image, 0x2E)
        sections = []
        for i in range(shnum):
            at = shoff + i * shentsize
            if wide:
                _, sh_type, _, _, off, size, link, _, _, entsize = struct.unpack_from(
                    end + "IIQQQQIIQQ", image, at)
            else:
                _, sh_type, _, _, off, size, link, _, _, entsize = struct.unpack_from(
                    end + "IIIIIIIIII", image, at)
            sections.append((sh_type, off, size, link, entsize))
        symbols: dict[str, Symbol] = {}
        for sh_type, off, size, link, entsize in sections:
            if sh_type != SHT_DYNSYM or entsize == 0:
                continue
            _, str_off, str_size, _, _ = sections[link]
            strtab = image[str_off:str_off + str_size]
            for k in range(1, size // entsize):
                at = off + k * entsize
                if wide:
                    st_name, st_info, _, st_shndx, _, st_size = struct.unpack_from(
                        end + "IBBHQQ", image, at)
                else:
                    st_name, _, st_size, st_info, _, st_shndx = struct.unpack_from(
                        end + "IIIBBH", image, at)
                kind = st_info & 0xF
                if st_shndx == 0 or kind not in (STT_OBJECT, STT_FUNC):
                    continue
                name = strtab[st_name:strtab.index(b"\0", st_name)].decode()
                symbols[name] = Symbol(name, st_size, kind == STT_OBJECT)
        return symbols
    except (struct.error, IndexError, ValueError, UnicodeDecodeError) as e:
        raise ElfError(f"{path}: malformed ELF file ({e})") from None
