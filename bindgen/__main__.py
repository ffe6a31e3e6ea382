"""Command line: python -m bindgen --library LIB --lang NAME --out DIR [-D key=value ...]"""

from __future__ import annotations

import argparse
import sys

from . import backend
from .plan import RenderError
from .reader import ReadError, read_interfaces


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(
        prog="python -m bindgen",
        description="Generate foreign-language bindings from the interface descriptions "
                    "exported by a built liborvane_core.")
    parser.add_argument("--library", required=True, help="path of the built shared library")
    parser.add_argument("--lang", required=True, choices=backend.available(), help="back end")
    parser.add_argument("--out", required=True, help="output directory (replaced as a whole)")
    parser.add_argument("-D", dest="options", action="append", default=[], metavar="KEY=VALUE",
                        help="back-end option (see --list-options)")
    parser.add_argument("--list-options", action="store_true", help="print the back end's options")
    args = parser.parse_args(argv)

    module = backend.load(args.lang)
    if args.list_options:
        for key, text in module.OPTIONS.items():
            print(f"{key}: {text}")
        return 0
    options = {}
    for item in args.options:
        key, sep, value = item.partition("=")
        if not sep or key not in module.OPTIONS:
            parser.error(f"unknown option {item!r} for back end {args.lang}")
        options[key] = value
    try:
        files: dict[str, str] = {}
        # One module per namespace of the library.
        for interface in read_interfaces(args.library):
            for path, text in module.render(interface, options).items():
                if path in files:
                    raise ReadError(interface.namespace, 0, f"two namespaces render the file {path}")
                files[path] = text
    except (ReadError, RenderError) as e:
        print(f"bindgen: {e}", file=sys.stderr)
        return 2
    backend.write_tree(args.out, files)
    print(f"bindgen: {args.lang}: {len(files)} files in {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
