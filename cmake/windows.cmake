# Windows build: the DLL with its five exports, and the command-line tool.
# (Filled in with the cross-compiled build.)
