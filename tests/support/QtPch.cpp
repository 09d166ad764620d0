// Compiled once for the shared Qt precompiled header.
