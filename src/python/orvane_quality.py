# Loads the extension module orvane_quality from the binary of orvane_core.
# (No docstring: run again by importlib.reload inside the extension module,
# this file must not replace the module's own.)
#
# Both extension modules live in one binary, orvane_core.abi3.so: the quality
# monitor runs on the same copy of the core and of the conversion code as the
# live call beside it. Imported, this file loads the module from there and puts
# it in its own place in sys.modules, so that `import orvane_quality` gives the
# extension module itself. Run again by importlib.reload inside that module,
# it only puts back the module's own import attributes.


def _load(name, namespace):
    import sys
    from importlib.machinery import ExtensionFileLoader
    from importlib.util import find_spec, module_from_spec, spec_from_file_location

    core = find_spec("orvane_core")
    if core is None or not core.has_location:
        raise ImportError(f"{name} is part of orvane_core, which is not installed", name=name)
    loader = ExtensionFileLoader(name, core.origin)
    spec = spec_from_file_location(name, core.origin, loader=loader)
    if "QualityMonitor" in namespace:
        # A reload: the module is loaded already (an extension module is
        # never loaded twice), only the attributes of this file are undone.
        for key in ("__cached__", "__builtins__", "_load"):
            namespace.pop(key, None)
        namespace.update(__spec__=spec, __loader__=loader, __file__=spec.origin)
        return
    module = module_from_spec(spec)
    loader.exec_module(module)
    sys.modules[name] = module


_load(__name__, globals())
