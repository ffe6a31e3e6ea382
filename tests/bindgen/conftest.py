import os
import sys

import pytest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, ROOT)

from bindgen import elf  # noqa: E402
from bindgen.reader import Library  # noqa: E402


def library_path() -> str:
    return os.environ.get("ORVANE_CORE_LIB",
                          os.path.join(ROOT, "build", "release", "src", "export", "liborvane_core.so"))


class AlteredLibrary:
    """The built library with some description symbols replaced, added or removed."""

    def __init__(self, real: Library):
        self.real = real
        self.path = real.path
        self.symbols = dict(real.symbols)
        self.replaced: dict[str, bytes] = {}
        self.results: dict[str, int] = {}

    def set(self, name: str, data: bytes) -> None:
        self.symbols[name] = elf.Symbol(name, len(data), True)
        self.replaced[name] = data

    def set_function(self, name: str, result: int = 0) -> None:
        """An added function export; calling it (checksums, contract version) gives `result`."""
        self.symbols[name] = elf.Symbol(name, 0, False)
        self.results[name] = result

    def remove(self, name: str) -> None:
        del self.symbols[name]

    def data(self, name: str) -> bytes:
        return self.replaced[name] if name in self.replaced else self.real.data(name)

    def call(self, name: str, restype) -> int:
        if name in self.results:
            return self.results[name]
        return self.real.call(name, restype)


@pytest.fixture(scope="session")
def real_library() -> Library:
    path = library_path()
    if not os.path.exists(path):
        pytest.fail(f"{path} is missing: build it first (cmake --build --preset release)")
    return Library(path)


@pytest.fixture
def altered(real_library) -> AlteredLibrary:
    return AlteredLibrary(real_library)
