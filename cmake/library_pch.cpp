// Stands in for a library so that the libraries' shared precompiled header is built with their own
// flags (see kirvo_library_pch in KirvoHelpers.cmake).
