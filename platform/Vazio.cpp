// Intentionally empty: a library needs one source before its first module lands.
