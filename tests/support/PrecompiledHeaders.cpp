// The translation unit that carries the precompiled headers of the test code
// (tests/support/TestBuild.cmake); it adds nothing to any program.
