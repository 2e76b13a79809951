// Stands in for a test executable so that the shared precompiled header is built with the test
// executables' own flags (see kirvo_test_pch_target in KirvoHelpers.cmake).
