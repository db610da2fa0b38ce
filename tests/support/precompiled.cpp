// Nothing of its own: the target that builds the tests' precompiled header needs one source.
