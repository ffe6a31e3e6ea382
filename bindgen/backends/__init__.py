"""One module per target language; see `bindgen.backend` for the interface."""
