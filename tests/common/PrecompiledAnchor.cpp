// The one source of the targets that hold the tests' precompiled headers (tests/CMakeLists.txt).
// The headers are what the build keeps; this file only gives the targets something to compile.
