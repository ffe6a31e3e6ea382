"""Binding generator: reads the interface descriptions of a built
liborvane_core and renders foreign-language bindings from them.

    python -m bindgen --library build/release/src/export/liborvane_core.so \
        --lang kotlin --out bindings/kotlin/target/generated-sources/bindgen
"""
