#!/bin/sh
# Compiler launcher of the Windows build: runs the compile with the source tree named through
# the link scenejobs-src in the build folder instead of by its absolute path.
# Usage: relative-source-names.sh SOURCE_DIR COMPILER ARGS...
# The PDB keeps every compile's command line, and clang hashes the main file's name as spelled
# into the type names of anonymous namespaces; with the absolute path in either, the DLL and
# its PDB would depend on where the sources are. compile_commands.json keeps the absolute
# names, since CMake leaves the launcher out of it.
root=$1
shift
for arg do
  shift
  while :; do
    case $arg in
      *"$root/"*) arg="${arg%%"$root/"*}scenejobs-src/${arg#*"$root/"}" ;;
      *"$root="*) arg="${arg%%"$root="*}scenejobs-src=${arg#*"$root="}" ;;
      *) break ;;
    esac
  done
  set -- "$@" "$arg"
done
exec "$@"
